// The alternates list: one repository directory per line, each an absolute
// path.
#include "fuzz_support.hpp"
#include "platform/file_system.hpp"
#include "repository/object_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const std::string_view input = fuzzing::as_text(data, size);
  auto stores = parse_alternates(input, "alternates", "/repository/.git");
  if (!stores) return 0;
  std::size_t lines = 0;
  for (char c : input) lines += c == '\n';
  FUZZ_CHECK(stores->size() <= lines + 1);
  for (const auto& store : *stores) FUZZ_CHECK(platform::is_absolute_path(store));
  return 0;
}
