// A commit's tree as a comparison side.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "pull/comparison_side.hpp"
#include "repository/object_store.hpp"
#include "repository/tree.hpp"

namespace pull {

// The tree objects read for one reset, shared by its tree sides and
// lookups so that none is read twice, and, for a side that checks the
// entries it lists (check_tree_listing), the first fault it found.
struct tree_reading {
  std::unordered_map<object_hash, std::vector<tree_entry>> trees;
  // The working tree's root, when the listed entries are checked.
  std::optional<std::string> checked_root;
  std::optional<error> fault;
};

// The entries of a tree object, read the first time and then kept;
// "directory not found" when it is missing.
result<const std::vector<tree_entry>*> read_tree_once(object_store& objects, tree_reading& reading,
                                                      const object_hash& tree);

// A commit's tree, each tree object read the first time its directory's
// children are needed and once per comparison (or once per `reading`): a
// missing one gives "directory not found". Entries of mode 040000 are
// directories; mode 100664 counts as 100644.
std::unique_ptr<comparison_side> make_tree_side(object_store& objects, const object_hash& tree,
                                                tree_reading* reading = nullptr);

}  // namespace pull
