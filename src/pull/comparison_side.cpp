/*
 * Keeps a side's nodes in one vector with the root at index 0, and lists a directory's children
 * only when they are first asked for. children() calls the subclass's list(), which appends nodes
 * through add_child; it then sorts that new block by name and records it as the directory's range.
 * Names are copied into names_ and nodes point into it by pointer and length. Each node keeps its
 * parent's id, which is how path_of climbs back to the root.
 */
#include "pull/comparison_side.hpp"

#include <algorithm>

namespace pull {

// A key whose hash is zero and whose mode is 0, as the root and directories on sides without tree
// hashes carry, never equals any key, itself included.
bool keys_equal(const change_entry& a, const change_entry& b) { return a == b && !(a.hash.is_zero() && a.mode == 0); }

comparison_side::comparison_side(change_entry root_key) {
  // The root has an empty name and its own id as parent, so path_of stops before it.
  nodes_.push_back(stored_node{.name = "", .key = root_key, .name_length = 0, .parent = root, .first_child = 0,
                               .child_count = 0, .extra = 0, .directory = true, .listed = false, .tag = 0});
}

result<child_range> comparison_side::children(node_id directory) {
  if (!nodes_[directory].listed) {
    // Every node that list appends from here on is taken as a child of this directory, so list
    // must add only this directory's entries.
    const std::size_t first = nodes_.size();
    TRY(list(directory));
    const auto by_name = [](const stored_node& n) { return std::string_view(n.name, n.name_length); };
    const auto begin = nodes_.begin() + static_cast<std::ptrdiff_t>(first);
    // Only the new block is sorted, so earlier directories' ranges stay valid; the sort is stable,
    // so equal names keep the order list gave them.
    if (!std::ranges::is_sorted(begin, nodes_.end(), {}, by_name)) std::ranges::stable_sort(begin, nodes_.end(), {}, by_name);
    // Taken again after list, because push_back may have reallocated nodes_.
    stored_node& node = nodes_[directory];
    node.first_child = static_cast<node_id>(first);
    node.child_count = static_cast<node_id>(nodes_.size() - first);
    node.listed = true;
  }
  return listed_children(directory);
}

std::string comparison_side::path_of(node_id id) const {
  std::vector<node_id> chain;
  // Collects ids from the node up, leaving the root out: for a/b this gives [b, a], which is then
  // read in reverse; the root itself gives "".
  for (; id != root; id = nodes_[id].parent) chain.push_back(id);
  std::string path;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
    if (at != chain.rbegin()) path.push_back('/');
    path.append(nodes_[*at].name, nodes_[*at].name_length);
  }
  return path;
}

void comparison_side::add_child(node_id parent, std::string_view name, bool directory, const change_entry& key,
                                std::uint32_t extra, std::uint8_t tag) {
  nodes_.push_back(stored_node{.name = names_.keep(name), .key = key,
                               .name_length = static_cast<std::uint32_t>(name.size()), .parent = parent,
                               .first_child = 0, .child_count = 0, .extra = extra, .directory = directory,
                               .listed = false, .tag = tag});
}

}  // namespace pull
