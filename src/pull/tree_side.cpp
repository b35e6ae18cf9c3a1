#include "pull/tree_side.hpp"

#include "pull/tree_paths.hpp"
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
  tree_side(object_store& objects, const object_hash& tree, tree_reading* reading)
      : comparison_side(change_entry{tree, git_mode::directory}), objects_(objects), reading_(reading ? *reading : own_) {}

 protected:
  status list(node_id directory) override {
    TRY_ASSIGN(const std::vector<tree_entry>* entries, read_tree_once(objects_, reading_, node(directory).key.hash));
    if (reading_.checked_root && !reading_.fault) {
      if (auto checked = check_tree_listing(*reading_.checked_root, path_of(directory), *entries); !checked) {
        reading_.fault = std::move(checked).error();
      }
    }
    for (const tree_entry& entry : *entries) add_child(directory, node_of(entry));
    return {};
  }

 private:
  object_store& objects_;
  // Every tree read in this comparison, so that none is read twice.
  tree_reading own_;
  tree_reading& reading_;
};

}  // namespace

result<const std::vector<tree_entry>*> read_tree_once(object_store& objects, tree_reading& reading,
                                                      const object_hash& tree) {
  auto found = reading.trees.find(tree);
  if (found == reading.trees.end()) {
    TRY_ASSIGN(std::vector<tree_entry> entries, read_tree(objects, tree));
    found = reading.trees.emplace(tree, std::move(entries)).first;
  }
  return &found->second;
}

std::unique_ptr<comparison_side> make_tree_side(object_store& objects, const object_hash& tree,
                                                tree_reading* reading) {
  return std::make_unique<tree_side>(objects, tree, reading);
}

}  // namespace pull
