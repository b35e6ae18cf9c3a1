// A commit's tree as a comparison side.
#pragma once

#include <memory>

#include "base/object_hash.hpp"
#include "pull/comparison_side.hpp"
#include "repository/object_store.hpp"

namespace pull {

// A commit's tree, each tree object read the first time its directory's
// children are needed and once per comparison: a missing one gives
// "directory not found". Entries of mode 040000 are directories; mode
// 100664 counts as 100644.
std::unique_ptr<comparison_side> make_tree_side(object_store& objects, const object_hash& tree);

}  // namespace pull
