// Names a commit's tree may hold: nothing that climbs, hides in ".git" or
// leaves the working tree when written.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/object_store.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// True for a name that may stand in a tree: not empty, ".", "..", and
// without "/", "\" or NUL; not ".git" in any letter case, with trailing dots
// or blanks or an NTFS stream suffix, nor its short name "GIT~1". On Windows
// also nothing Windows can't hold: "<>:\"|?*", control characters, a
// trailing dot or blank, reserved device names such as "NUL" or "com1.txt".
bool is_safe_tree_name(std::string_view name);

// A safe name, and not ".gitmodules" (as Windows reads that name) for a
// symbolic link.
bool is_safe_tree_entry(std::string_view name, std::uint32_t mode);

// Reads every tree below the root once and fails with "invalid path %q in
// commit tree" at the first unsafe name.
status validate_tree_paths(object_store& objects, const object_hash& root_tree);

// Fails when a leading element of the path is a symbolic link on disk, so
// that nothing is written through one.
status check_no_link_on_path(const rooted_file_space& files, std::string_view path);

}  // namespace pull
