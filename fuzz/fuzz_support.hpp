// What the fuzz targets share: the input as text, a way to cut it into
// several inputs, a scratch directory and its files, and the check that
// stops a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pull::fuzzing {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A cross-check that failed: a finding, reported and ended like a crash.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(condition)                                   \
  do {                                                          \
    if (!(condition)) ::pull::fuzzing::finding(#condition);     \
  } while (false)

// The input cut at every occurrence of `separator` (at most `most` parts;
// the last part keeps the rest).
inline std::vector<std::string_view> split(std::string_view text, std::string_view separator,
                                           std::size_t most = 64) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// One directory for the run, made at the first call and removed at exit;
// in memory where the system offers it (/dev/shm), so that a target that
// writes files for every input does not wait for a disk.
inline const std::string& scratch_directory() {
  static const struct scratch {
    std::filesystem::path path;
    scratch() {
      std::error_code in_memory;
      const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", in_memory)
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
      std::random_device random;
      for (;;) {
        path = base / ("pull-fuzz-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(path, ec)) break;
      }
    }
    ~scratch() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } made;
  static const std::string text = made.path.string();
  return text;
}

// Writes the file whole, making its missing parent directories; a failure
// ends the run (it is the harness's, not a finding).
inline void write_scratch_file(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace pull::fuzzing
