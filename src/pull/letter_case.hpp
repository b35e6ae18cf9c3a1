// Working trees on a file system that ignores letter case, where "README"
// and "readme" name one file.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "pull/tree_comparison.hpp"
#include "repository/object_store.hpp"
#include "repository/tree.hpp"

namespace pull {

// Fails with "paths %q and %q differ only in letter case" at the first two
// names of one tree listing that are equal under simple case folding.
status check_letter_case_listing(const std::string& directory, std::span<const tree_entry> entries);

// Reads every tree below the root once and fails with "paths %q and %q
// differ only in letter case" at the first two names of one tree that are
// equal under simple case folding: written to such a file system, the
// second would overwrite the first.
status check_letter_case_clashes(object_store& objects, const object_hash& root_tree);

// Moves every removal ahead of the other changes, each group keeping its
// order. On such a file system a rename that changes only letter case then
// removes the old name before it writes the new one, instead of writing the
// new name onto the old file and removing it afterwards.
void put_removals_first(std::vector<change>& changes);

}  // namespace pull
