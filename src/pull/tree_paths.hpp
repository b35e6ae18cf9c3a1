// Names a commit's tree may hold: nothing that climbs, hides in ".git" or
// leaves the working tree when written.
#pragma once

#include <set>
#include <span>
#include <string>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/object_store.hpp"
#include "repository/rooted_file_space.hpp"
#include "repository/tree.hpp"

namespace pull {

// True for a name that may stand in a tree: not empty, ".", "..", and
// without "/", "\" or NUL; not ".git" in any letter case, with trailing dots
// or blanks or an NTFS stream suffix, nor its short name "GIT~1". On Windows
// also nothing Windows can't hold: "<>:\"|?*", control characters, a
// trailing dot or blank, reserved device names such as "NUL", "com1.txt" or
// "CONIN$".
bool is_safe_tree_name(std::string_view name);

// Checks the entries of one tree of a commit, listed at `directory` ("" for
// the root) below the working tree's root `root`, before anything is
// written from it: an unsafe name fails with "invalid path %q in commit
// tree", a mode that can't be created with "malformed mode (%s)", a name
// that stands twice with "duplicate path %q in commit tree", and a path
// longer than the system takes (counted as it counts: in UTF-16 code units
// on Windows) with "path %q in commit tree is too long".
status check_tree_listing(std::string_view root, const std::string& directory, std::span<const tree_entry> entries);

// A safe name, and not ".gitmodules" (as Windows reads that name) for a
// symbolic link.
bool is_safe_tree_entry(std::string_view name, std::uint32_t mode);

// Reads every tree below the root once and checks each one's entries as
// check_tree_listing does.
status validate_tree_paths(object_store& objects, const object_hash& root_tree, std::string_view root = "");

// Fails when a leading element of the path is a symbolic link on disk, so
// that nothing is written through one.
status check_no_link_on_path(const rooted_file_space& files, std::string_view path);

// Directories found on disk to be directories (no symbolic link), so that
// the paths below one need not be checked again while nothing else changes
// there. Whoever removes or replaces a path forgets it first.
class link_free_directories {
 public:
  bool contains(std::string_view directory) const { return known_.contains(directory); }
  void insert(std::string_view directory) { known_.emplace(directory); }
  // Drops the path and everything below it.
  void forget(std::string_view path);

 private:
  std::set<std::string, std::less<>> known_;
};

// check_no_link_on_path, checking only the leading directories not known
// yet, and noting those it finds.
status check_no_link_on_path(const rooted_file_space& files, std::string_view path, link_free_directories& known);

}  // namespace pull
