// The walk of two comparison sides together.
#pragma once

#include <functional>
#include <vector>

#include "base/error.hpp"
#include "pull/comparison_side.hpp"
#include "pull/tree_comparison.hpp"

namespace pull {

// The changes from the first side to the second, in path order: paths
// compared element by element in byte order, a leading part first. A
// directory on one side only, or facing a leaf or an empty directory, gives
// a change for every leaf beneath it, removals before additions. Failures
// while the roots are listed, or while two directories of one path are
// listed to be compared, are prefixed "from: " (first side) or "to: "
// (second side).
result<std::vector<change>> compare_sides(comparison_side& first, comparison_side& second);
// The same changes, each given to `sink` as it is found instead of kept.
status compare_sides(comparison_side& first, comparison_side& second, const std::function<void(change&&)>& sink);

}  // namespace pull
