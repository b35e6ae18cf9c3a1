// One side of a comparison: a tree of named entries, each a directory or a
// leaf with its comparison key, whose directories are listed when their
// children are first asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/text_blocks.hpp"
#include "pull/tree_comparison.hpp"

namespace pull {

using node_id = std::uint32_t;

// A node as the walk sees it. The name stays valid as long as the side.
struct side_node {
  std::string_view name;
  bool directory = false;
  // A leaf's hash and mode; a directory's tree hash and 040000, or all zeros
  // on a side that keeps no hash for its directories.
  change_entry key{};
};

// The children of a listed directory: consecutive nodes, in ascending byte
// order of their names.
struct child_range {
  node_id first = 0;
  node_id count = 0;
};

// Two keys are equal when they are equal byte for byte and not all zeros.
bool keys_equal(const change_entry& a, const change_entry& b);

class comparison_side {
 public:
  static constexpr node_id root = 0;

  virtual ~comparison_side() = default;
  comparison_side(const comparison_side&) = delete;
  comparison_side& operator=(const comparison_side&) = delete;

  side_node node(node_id id) const {
    const stored_node& n = nodes_[id];
    return side_node{std::string_view(n.name, n.name_length), n.directory, n.key};
  }
  // The directory's children, listed the first time they are asked for.
  result<child_range> children(node_id directory);
  // The names from the root down to the node, joined with "/".
  std::string path_of(node_id id) const;

 protected:
  explicit comparison_side(change_entry root_key);
  // Puts the entries of a directory that is not listed yet, by add_child,
  // one call for each.
  virtual status list(node_id directory) = 0;
  // `tag` and `extra` are the side's own, kept with the node.
  void add_child(node_id parent, std::string_view name, bool directory, const change_entry& key,
                 std::uint32_t extra = 0, std::uint8_t tag = 0);
  bool listed(node_id id) const { return nodes_[id].listed; }
  child_range listed_children(node_id id) const { return {nodes_[id].first_child, nodes_[id].child_count}; }
  std::uint32_t extra(node_id id) const { return nodes_[id].extra; }
  std::uint8_t tag(node_id id) const { return nodes_[id].tag; }
  void reserve(std::size_t nodes) { nodes_.reserve(nodes); }

 private:
  struct stored_node {
    const char* name;
    change_entry key;
    std::uint32_t name_length;
    node_id parent;
    node_id first_child;
    node_id child_count;
    std::uint32_t extra;
    bool directory;
    bool listed;
    std::uint8_t tag;
  };

  std::vector<stored_node> nodes_;
  text_blocks names_;
};

}  // namespace pull
