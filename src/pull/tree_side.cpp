/*
 * Exposes a commit's tree as a comparison side, reading each tree object through the cache in a
 * tree_reading the first time its children are needed. When checked_root is set, each listing is
 * also run through check_tree_listing; only the first fault is stored and listing goes on.
 * tree_lookup resolves single paths and keeps the directories of the previous path, so ordered
 * lookups reread nothing.
 */
#include "pull/tree_side.hpp"

#include "pull/tree_paths.hpp"
#include "repository/git_mode.hpp"
#include "repository/tree.hpp"

namespace pull {

namespace {

class tree_side final : public comparison_side {
 public:
  // The root node's key is the tree hash with directory mode. Without a caller's reading, reading_
  // binds to own_, which is declared earlier and so already constructed.
  tree_side(object_store& objects, const object_hash& tree, tree_reading* reading)
      : comparison_side(change_entry{tree, git_mode::directory}), objects_(objects), reading_(reading ? *reading : own_) {}

 protected:
  status list(node_id directory) override {
    TRY_ASSIGN(const std::shared_ptr<const tree_listing> listing,
               read_tree_once(objects_, reading_, node(directory).key.hash));
    const std::vector<tree_entry>& entries = listing->entries();
    // A fault is recorded, not returned, so the comparison still completes; the caller inspects
    // reading.fault afterwards.
    if (reading_.checked_root && !reading_.fault) {
      if (auto checked = check_tree_listing(*reading_.checked_root, path_of(directory), entries); !checked) {
        reading_.fault = std::move(checked).error();
      }
    }
    for (const tree_entry& entry : entries) {
      // Mode 100664 becomes 100644 so that it compares equal to a regular file; the directory flag
      // still comes from the raw mode.
      const std::uint32_t mode = entry.mode == git_mode::group_writable ? git_mode::regular : entry.mode;
      add_child(directory, entry.name, entry.mode == git_mode::directory, change_entry{entry.hash, mode});
    }
    return {};
  }

 private:
  object_store& objects_;
  // Every tree read in this comparison, so that none is read twice.
  tree_reading own_;
  tree_reading& reading_;
};

}  // namespace

result<std::shared_ptr<const tree_listing>> read_tree_once(object_store& objects, tree_reading& reading,
                                                           const object_hash& tree) {
  return reading.trees.tree(objects, tree);
}

result<std::optional<change_entry>> tree_lookup::leaf_at(std::string_view path) {
  if (levels_.empty()) {
    TRY_ASSIGN(std::shared_ptr<const tree_listing> root, read_tree_once(objects_, reading_, root_));
    levels_.push_back(level{std::move(root), 0});
  }
  // Keep the deepest kept directory that is a leading part of the path.
  while (levels_.size() > 1) {
    const std::size_t length = levels_.back().path_length;
    // A kept directory "a/b" (length 3) stays for "a/b/c", since path[3] is '/', but is popped for
    // "a/bc".
    if (path.size() > length && path[length] == '/' && path.starts_with(std::string_view(path_).substr(0, length))) {
      break;
    }
    levels_.pop_back();
  }
  path_.resize(levels_.back().path_length);
  // Resumes after the kept directory's path and its '/'; for length 3 that is index 4.
  std::size_t at = levels_.back().path_length == 0 ? 0 : levels_.back().path_length + 1;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string_view name = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    const tree_entry* found = levels_.back().listing->find(name);
    if (!found) return std::optional<change_entry>();
    if (slash == std::string_view::npos) {
      // A directory at the final element is no leaf.
      if (found->mode == git_mode::directory) return std::optional<change_entry>();
      const std::uint32_t mode = found->mode == git_mode::group_writable ? git_mode::regular : found->mode;
      return std::optional<change_entry>(change_entry{found->hash, mode});
    }
    if (found->mode != git_mode::directory) return std::optional<change_entry>();
    TRY_ASSIGN(std::shared_ptr<const tree_listing> below, read_tree_once(objects_, reading_, found->hash));
    path_.assign(path.substr(0, slash));
    // The slash's index equals the length of the path up to it, which is what path_length records.
    levels_.push_back(level{std::move(below), slash});
    at = slash + 1;
  }
}

std::unique_ptr<comparison_side> make_tree_side(object_store& objects, const object_hash& tree,
                                                tree_reading* reading) {
  return std::make_unique<tree_side>(objects, tree, reading);
}

}  // namespace pull
