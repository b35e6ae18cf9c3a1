// A commit's tree as a comparison side.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "pull/comparison_side.hpp"
#include "repository/object_cache.hpp"
#include "repository/object_store.hpp"
#include "repository/tree.hpp"

namespace pull {

// The tree objects read for one reset, shared by its tree sides and
// lookups so that none is read twice (within the cache's memory bound), and,
// for a side that checks the entries it lists (check_tree_listing), the
// first fault it found.
struct tree_reading {
  object_cache trees;
  // The working tree's root, when the listed entries are checked.
  std::optional<std::string> checked_root;
  std::optional<error> fault;
};

// The entries of a tree object, read the first time and then kept;
// "directory not found" when it is missing.
result<std::shared_ptr<const tree_listing>> read_tree_once(object_store& objects, tree_reading& reading,
                                                           const object_hash& tree);

// The leaves of one commit's tree looked up by path, fastest when the paths
// come in path order: the directories of the last path are kept, so that
// each lookup reads only the directories it does not share with the one
// before. Trees come from `reading`.
class tree_lookup {
 public:
  tree_lookup(object_store& objects, tree_reading& reading, const object_hash& root)
      : objects_(objects), reading_(reading), root_(root) {}

  // The leaf at the "/"-separated path, mode 100664 counting as 100644; none
  // when the tree lacks the path or holds a directory there.
  result<std::optional<change_entry>> leaf_at(std::string_view path);

 private:
  object_store& objects_;
  tree_reading& reading_;
  object_hash root_;
  // The directories from the root down: each one's listing, and the length
  // of its path in `path_` ("" for the root).
  struct level {
    std::shared_ptr<const tree_listing> listing;
    std::size_t path_length;
  };
  std::vector<level> levels_;
  std::string path_;
};

// A commit's tree, each tree object read the first time its directory's
// children are needed and once per comparison (or once per `reading`): a
// missing one gives "directory not found". Entries of mode 040000 are
// directories; mode 100664 counts as 100644.
std::unique_ptr<comparison_side> make_tree_side(object_store& objects, const object_hash& tree,
                                                tree_reading* reading = nullptr);

}  // namespace pull
