#include "pull/tree_side.hpp"

#include <unordered_map>

#include "repository/git_mode.hpp"
#include "repository/tree.hpp"

namespace pull {

namespace {

side_node node_of(const tree_entry& entry) {
  const bool directory = entry.mode == git_mode::directory;
  const std::uint32_t mode = entry.mode == git_mode::group_writable ? git_mode::regular : entry.mode;
  return side_node{.name = entry.name, .directory = directory, .key = change_entry{entry.hash, mode}};
}

class tree_side final : public comparison_side {
 public:
  tree_side(object_store& objects, const object_hash& tree)
      : comparison_side(change_entry{tree, git_mode::directory}), objects_(objects) {}

 protected:
  status list(node_id directory) override {
    const object_hash& hash = node(directory).key.hash;
    auto tree = trees_.find(hash);
    if (tree == trees_.end()) {
      TRY_ASSIGN(std::vector<tree_entry> entries, read_tree(objects_, hash));
      tree = trees_.emplace(hash, std::move(entries)).first;
    }
    for (const tree_entry& entry : tree->second) add_child(directory, node_of(entry));
    return {};
  }

 private:
  object_store& objects_;
  // Every tree read in this comparison, so that none is read twice.
  std::unordered_map<object_hash, std::vector<tree_entry>> trees_;
};

}  // namespace

std::unique_ptr<comparison_side> make_tree_side(object_store& objects, const object_hash& tree) {
  return std::make_unique<tree_side>(objects, tree);
}

}  // namespace pull
