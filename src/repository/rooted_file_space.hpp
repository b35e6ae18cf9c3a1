// A root directory and the names below it.
//
// Every file of a repository directory and of a working tree is reached
// through one of these. "/" and "\" both separate the elements of a name; a
// name that climbs out of the root fails with "chroot boundary crossed"
// before anything is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/file_system.hpp"

namespace pull {

struct temporary_file {
  platform::file file;
  // The file's name relative to the root, elements joined with "/".
  std::string name;
};

class rooted_file_space {
 public:
  // `root` is an absolute path in the system's form.
  explicit rooted_file_space(std::string root);

  const std::string& root() const { return root_; }

  // The full path of a name, or "chroot boundary crossed".
  result<std::string> full_path(std::string_view name) const;

  // An existing file, read only.
  result<platform::file> open(std::string_view name) const;
  // For reading and writing, created or emptied, mode 0666; missing parent
  // directories are made first.
  result<platform::file> create(std::string_view name) const;
  // With the given platform::open_flag bits and mode; with open_create,
  // missing parent directories are made (after an open that failed, which
  // is then made again).
  result<platform::file> open_with_flags(std::string_view name, unsigned flags, std::uint32_t mode) const;

  result<platform::file_status> stat(std::string_view name) const;
  result<platform::file_status> link_stat(std::string_view name) const;
  result<std::vector<platform::directory_entry>> read_directory(std::string_view name) const;
  // Makes the directory and its missing parents, always with mode 0755.
  status make_directories(std::string_view name) const;
  // Makes the target's missing parents, then renames over the target.
  status rename(std::string_view from, std::string_view to) const;
  // Removes one file or one empty directory.
  status remove(std::string_view name) const;
  // Writes the directory's entries through to the storage device (where the
  // system can).
  status sync_directory(std::string_view name) const;
  // Removes a path with everything beneath it; a path already gone is no
  // failure. A symbolic link is removed itself, never what it names.
  status remove_all(std::string_view name) const;
  // A new file named `prefix` and a random decimal number below 2^32 in the
  // directory (made when missing), for reading and writing, mode 0600 unless
  // another is asked for.
  result<temporary_file> make_temporary_file(std::string_view directory, std::string_view prefix,
                                             std::uint32_t mode = 0600) const;
  // A link whose target is the text given, an absolute one too, each "/"
  // made the system's separator. The link's missing parents are made.
  status symbolic_link(std::string_view target, std::string_view link) const;
  // The link's target as the system holds it.
  result<std::string> read_link(std::string_view name) const;

 private:
  std::string root_;
  // Where "/" is the system's separator: the cleaned root ending in "/",
  // which a name that needs no cleaning just follows; else empty.
  std::string plain_prefix_;
};

// The elements of a name split at "/" and "\" after "." and empty elements are
// dropped and each ".." has removed the element before it. Leading ".."
// elements that had nothing to remove stay.
std::vector<std::string_view> clean_name_elements(std::string_view name);

// Whether the name (without its directory) is one make_temporary_file gives
// with the prefix: the prefix and a decimal number of at most 10 digits.
bool is_temporary_name(std::string_view name, std::string_view prefix);

// True when some element of the name, split at "/" and "\", is "..".
bool has_parent_element(std::string_view name);

}  // namespace pull
