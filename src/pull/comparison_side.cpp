#include "pull/comparison_side.hpp"

#include <algorithm>

namespace pull {

bool keys_equal(const change_entry& a, const change_entry& b) { return a == b && !(a.hash.is_zero() && a.mode == 0); }

comparison_side::comparison_side(change_entry root_key) {
  nodes_.push_back(side_node{.name = {}, .directory = true, .key = root_key});
}

result<const std::vector<node_id>*> comparison_side::children(node_id directory) {
  side_node& node = nodes_[directory];
  if (!node.listed) {
    TRY(list(directory));
    std::ranges::stable_sort(node.children, {},
                             [this](node_id child) -> const std::string& { return nodes_[child].name; });
    node.listed = true;
  }
  return &node.children;
}

std::string comparison_side::path_of(node_id id) const {
  std::vector<const std::string*> names;
  for (; id != root; id = nodes_[id].parent) names.push_back(&nodes_[id].name);
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (name != names.rbegin()) path.push_back('/');
    path.append(**name);
  }
  return path;
}

node_id comparison_side::add_child(node_id parent, side_node child) {
  const node_id id = nodes_.size();
  child.parent = parent;
  nodes_.push_back(std::move(child));
  nodes_[parent].children.push_back(id);
  return id;
}

}  // namespace pull
