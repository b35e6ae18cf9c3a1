// The index file: a record that parses and can be written reads back as
// written (version 2, entries in name order, no extensions).
#include <algorithm>
#include <filesystem>

#include "fuzz_support.hpp"
#include "repository/index_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  auto record = parse_index(fuzzing::as_text(data, size));
  if (!record) return 0;
  static const std::string dir = [] {
    const std::string path = fuzzing::scratch_directory() + "/index";
    std::filesystem::create_directories(path);
    return path;
  }();
  const rooted_file_space files(dir);
  auto written = write_index(files, *record);
  if (!written) return 0;
  auto back = read_index(files);
  FUZZ_CHECK(back);
  index_record expected;
  expected.entries = record->entries;
  std::stable_sort(expected.entries.begin(), expected.entries.end(),
                   [](const index_entry& a, const index_entry& b) { return a.name < b.name; });
  FUZZ_CHECK(back->version == 2);
  FUZZ_CHECK(back->entries.size() == expected.entries.size());
  for (std::size_t i = 0; i < expected.entries.size(); ++i) {
    FUZZ_CHECK(back->entries[i].name == expected.entries[i].name);
    FUZZ_CHECK(back->entries[i].hash == expected.entries[i].hash);
    FUZZ_CHECK(back->entries[i].mode == expected.entries[i].mode);
    FUZZ_CHECK(back->entries[i].stage == expected.entries[i].stage);
  }
  return 0;
}
