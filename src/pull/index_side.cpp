#include "pull/index_side.hpp"

#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace pull {

namespace {

// The entries' names as a tree, while the side is built.
struct name_tree {
  struct entry {
    bool directory = false;
    change_entry key{};
    std::unique_ptr<name_tree> below{};
  };
  std::map<std::string_view, entry, std::less<>> children;
};

class index_side final : public comparison_side {
 public:
  explicit index_side(const index_record& index) : comparison_side(change_entry{}) {
    name_tree names;
    std::size_t count = 1;
    for (const index_entry& entry : index.entries) count += place(names, entry);
    // Each directory's children as consecutive nodes, directory by
    // directory, the tree of names dropped once they are laid out.
    reserve(count);
    building_.push_back(&names);
    for (node_id directory = root; directory < building_.size(); ++directory) {
      if (building_[directory] != nullptr) (void)children(directory);
    }
    building_.clear();
    building_.shrink_to_fit();
  }

 protected:
  // Every directory is listed while the side is built.
  status list(node_id directory) override {
    for (auto& [name, e] : building_[directory]->children) {
      add_child(directory, name, e.directory, e.key);
      building_.push_back(e.below.get());
    }
    return {};
  }

 private:
  // Puts the entry's leaf and its missing directories, unless its name, or
  // a leading part of it, is taken by another kind of entry already; gives
  // the number of names added.
  static std::size_t place(name_tree& tree, const index_entry& entry) {
    name_tree* directory = &tree;
    std::size_t added = 0;
    std::string_view rest = entry.name;
    for (;;) {
      const std::size_t slash = rest.find('/');
      const std::string_view name = rest.substr(0, slash);
      auto& names = directory->children;
      const auto found = names.find(name);
      if (slash == std::string_view::npos) {
        if (found == names.end()) {
          names.emplace(name, name_tree::entry{.key = change_entry{entry.hash, entry.mode}});
          ++added;
        }
        return added;
      }
      if (found == names.end()) {
        auto below = std::make_unique<name_tree>();
        directory = below.get();
        names.emplace(name, name_tree::entry{.directory = true, .below = std::move(below)});
        ++added;
      } else if (found->second.directory) {
        directory = found->second.below.get();
      } else {
        return added;
      }
      rest.remove_prefix(slash + 1);
    }
  }

  // The tree of names of each node while the side is built, by node id;
  // null for leaves.
  std::vector<name_tree*> building_;
};

}  // namespace

std::unique_ptr<comparison_side> make_index_side(const index_record& index) {
  return std::make_unique<index_side>(index);
}

}  // namespace pull
