// Helpers shared by the repository tests: a picture of a directory tree on
// disk, permission bits, a scoped umask and object hashes from hex text.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/object_hash.hpp"

namespace pull::testing {

// Every entry below `root` (links not followed) with its kind, permission
// bits, size and modification time. Two equal pictures mean nothing was made,
// removed or written in between.
inline std::map<std::string, std::string> tree_picture(const std::string& root) {
  std::map<std::string, std::string> picture;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) throw std::runtime_error("lstat " + it->path().string());
    picture[std::filesystem::relative(it->path(), root).string()] =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
        "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return picture;
}

// The permission bits of a path, links not followed.
inline unsigned permissions_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
  return st.st_mode & 07777;
}

// Sets the process's umask for the life of the object.
class scoped_umask {
 public:
  explicit scoped_umask(mode_t mask) : previous_(::umask(mask)) {}
  ~scoped_umask() { ::umask(previous_); }
  scoped_umask(const scoped_umask&) = delete;
  scoped_umask& operator=(const scoped_umask&) = delete;

 private:
  mode_t previous_;
};

// The hash written as 40 hexadecimal digits (either case).
inline object_hash hash_of(std::string_view hex) {
  if (hex.size() != 2 * object_hash::size) throw std::invalid_argument("not 40 digits");
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  object_hash h;
  for (std::size_t i = 0; i < object_hash::size; ++i) {
    h.bytes[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  }
  return h;
}

}  // namespace pull::testing
