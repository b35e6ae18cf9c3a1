// Tree objects: the entries of one directory of a commit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/object_store.hpp"

namespace pull {

struct tree_entry {
  std::uint32_t mode = 0;  // e.g. 0100644, 040000, 0160000
  std::string name;
  object_hash hash;
};

// The entries of a tree object's content, in stored order.
result<std::vector<tree_entry>> decode_tree(std::string_view content);

// The tree with the hash; "directory not found" when it is missing (or no
// tree), any other failure of the store as it is.
result<std::vector<tree_entry>> read_tree(object_store& objects, const object_hash& tree);

// The entry at a "/"-separated path below the root tree: "directory not
// found" when a directory on the way is missing, "entry not found" when the
// last element is.
result<tree_entry> find_tree_entry(object_store& objects, const object_hash& root, std::string_view path);

}  // namespace pull
