#include "pull/index_side.hpp"

#include <functional>
#include <map>
#include <string_view>


namespace pull {

namespace {

class index_side final : public comparison_side {
 public:
  explicit index_side(const index_record& index) : comparison_side(change_entry{}) {
    for (const index_entry& entry : index.entries) place(entry);
  }

 protected:
  // Every directory is complete from the start.
  status list(node_id) override { return {}; }

 private:
  // Puts the entry's leaf and its missing directories, unless its name, or
  // a leading part of it, is taken by another kind of entry already.
  void place(const index_entry& entry) {
    node_id directory = root;
    std::string_view rest = entry.name;
    for (;;) {
      const std::size_t slash = rest.find('/');
      const std::string_view name = rest.substr(0, slash);
      auto& names = names_[directory];
      const auto found = names.find(name);
      if (slash == std::string_view::npos) {
        if (found == names.end()) {
          names.emplace(name, add_child(directory, side_node{.name = std::string(name),
                                                             .key = change_entry{entry.hash, entry.mode}}));
        }
        return;
      }
      if (found == names.end()) {
        directory = names.emplace(name, add_child(directory, side_node{.name = std::string(name), .directory = true}))
                        .first->second;
      } else if (node(found->second).directory) {
        directory = found->second;
      } else {
        return;
      }
      rest.remove_prefix(slash + 1);
    }
  }

  // The children of each directory by name, while the side is built.
  std::map<node_id, std::map<std::string, node_id, std::less<>>> names_;
};

}  // namespace

std::unique_ptr<comparison_side> make_index_side(const index_record& index) {
  return std::make_unique<index_side>(index);
}

}  // namespace pull
