// One side of a comparison: a tree of named entries, each a directory or a
// leaf with its comparison key, whose directories are listed when their
// children are first asked for.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "pull/tree_comparison.hpp"

namespace pull {

using node_id = std::size_t;

// Every member has an initializer, so that a designated initializer may leave
// any of them out.
struct side_node {
  std::string name{};
  bool directory = false;
  // A leaf's hash and mode; a directory's tree hash and 040000, or all zeros
  // on a side that keeps no hash for its directories.
  change_entry key{};
  node_id parent = 0;
  bool listed = false;
  // In ascending byte order of their names once listed.
  std::vector<node_id> children{};
};

// Two keys are equal when they are equal byte for byte and not all zeros.
bool keys_equal(const change_entry& a, const change_entry& b);

class comparison_side {
 public:
  static constexpr node_id root = 0;

  virtual ~comparison_side() = default;
  comparison_side(const comparison_side&) = delete;
  comparison_side& operator=(const comparison_side&) = delete;

  const side_node& node(node_id id) const { return nodes_[id]; }
  // The directory's children, listed the first time they are asked for.
  result<const std::vector<node_id>*> children(node_id directory);
  // The names from the root down to the node, joined with "/".
  std::string path_of(node_id id) const;

 protected:
  explicit comparison_side(change_entry root_key);
  // Puts the entries of a directory that is not listed yet, by add_child.
  virtual status list(node_id directory) = 0;
  node_id add_child(node_id parent, side_node child);

 private:
  // A deque keeps references to its nodes valid while nodes are added.
  std::deque<side_node> nodes_;
};

}  // namespace pull
