#include "pull/compare_sides.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace pull {

namespace {

// The children of a directory, a failure prefixed with the side's name.
result<child_range> prefixed_children(comparison_side& side, node_id directory, std::string_view side_name) {
  auto children = side.children(directory);
  if (!children) return fail(error::wrap(side_name, std::move(children).error()));
  return children;
}

std::string joined(const std::string& directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory);
  if (!directory.empty()) path.push_back('/');
  path.append(name);
  return path;
}

// Changes gathered in one vector while they are few, then in blocks of a
// fixed size, made one vector of the exact size at the end: a vector grown
// by doubling would hold up to twice the changes' room, and its final copy
// once more.
class change_blocks {
 public:
  void add(change c) {
    if (blocks_.empty()) {
      blocks_.emplace_back();
    } else if (blocks_.back().size() == block_size) {
      blocks_.emplace_back().reserve(block_size);
    }
    blocks_.back().push_back(std::move(c));
  }

  std::vector<change> take() {
    if (blocks_.size() == 1) return std::move(blocks_.front());
    std::size_t count = 0;
    for (const std::vector<change>& block : blocks_) count += block.size();
    std::vector<change> all;
    all.reserve(count);
    for (std::vector<change>& block : blocks_) {
      std::ranges::move(block, std::back_inserter(all));
      std::vector<change>().swap(block);
    }
    return all;
  }

 private:
  static constexpr std::size_t block_size = 4096;
  std::vector<std::vector<change>> blocks_;
};

class tree_walk {
 public:
  tree_walk(comparison_side& first, comparison_side& second, const std::function<void(change&&)>& sink)
      : first_(first), second_(second), sink_(sink) {}

  status run() {
    TRY_ASSIGN(const child_range first_roots, prefixed_children(first_, comparison_side::root, "from"));
    TRY_ASSIGN(const child_range second_roots, prefixed_children(second_, comparison_side::root, "to"));
    frames_.push_back(frame{first_roots, second_roots});
    while (!frames_.empty()) TRY(step());
    return {};
  }

 private:
  // Two directories of one path, their children taken in turn.
  struct frame {
    child_range first;
    child_range second;
    node_id next_first = 0;
    node_id next_second = 0;
    // The length of path_ outside this directory.
    std::size_t outer_path_length = 0;
  };

  status step() {
    frame& top = frames_.back();
    const bool first_left = top.next_first < top.first.count;
    const bool second_left = top.next_second < top.second.count;
    if (!first_left && !second_left) {
      path_.resize(top.outer_path_length);
      frames_.pop_back();
      return {};
    }
    if (!second_left) return leaves(first_, top.first.first + top.next_first++, change_kind::removed);
    if (!first_left) return leaves(second_, top.second.first + top.next_second++, change_kind::added);
    const node_id a = top.first.first + top.next_first;
    const node_id b = top.second.first + top.next_second;
    const std::string_view a_name = first_.node(a).name;
    const std::string_view b_name = second_.node(b).name;
    if (a_name < b_name) {
      ++top.next_first;
      return leaves(first_, a, change_kind::removed);
    }
    if (b_name < a_name) {
      ++top.next_second;
      return leaves(second_, b, change_kind::added);
    }
    ++top.next_first;
    ++top.next_second;
    return same_path(a, b);
  }

  // The entries of one path on both sides.
  status same_path(node_id a, node_id b) {
    const side_node x = first_.node(a);
    const side_node y = second_.node(b);
    if (keys_equal(x.key, y.key)) return {};
    if (!x.directory && !y.directory) {
      sink_(change{joined(path_, x.name), change_kind::modified, x.key, y.key});
      return {};
    }
    if (!x.directory || !y.directory) {
      TRY(leaves(first_, a, change_kind::removed));
      return leaves(second_, b, change_kind::added);
    }
    TRY_ASSIGN(const child_range x_children, prefixed_children(first_, a, "from"));
    TRY_ASSIGN(const child_range y_children, prefixed_children(second_, b, "to"));
    if (x_children.count == 0) return leaves(second_, b, change_kind::added);
    if (y_children.count == 0) return leaves(first_, a, change_kind::removed);
    const std::size_t outer = path_.size();
    path_ = joined(path_, x.name);
    frames_.push_back(frame{x_children, y_children, 0, 0, outer});
    return {};
  }

  // One change for every leaf at or beneath the node, depth first in name
  // order: additions from the second side, removals from the first.
  status leaves(comparison_side& side, node_id start, change_kind kind) {
    struct level {
      child_range children;
      node_id next;
      std::size_t outer_path_length;
    };
    std::string path = path_;
    std::vector<level> levels;
    node_id id = start;
    for (;;) {
      const side_node node = side.node(id);
      if (node.directory) {
        TRY_ASSIGN(const child_range children, side.children(id));
        levels.push_back(level{children, 0, path.size()});
        path = joined(path, node.name);
      } else {
        add_leaf(joined(path, node.name), kind, node.key);
      }
      while (!levels.empty() && levels.back().next == levels.back().children.count) {
        path.resize(levels.back().outer_path_length);
        levels.pop_back();
      }
      if (levels.empty()) return {};
      id = levels.back().children.first + levels.back().next++;
    }
  }

  void add_leaf(std::string path, change_kind kind, const change_entry& key) {
    if (kind == change_kind::added) {
      sink_(change{std::move(path), kind, std::nullopt, key});
    } else {
      sink_(change{std::move(path), kind, key, std::nullopt});
    }
  }

  comparison_side& first_;
  comparison_side& second_;
  std::vector<frame> frames_;
  // The path of the directory the top frame compares.
  std::string path_;
  const std::function<void(change&&)>& sink_;
};

}  // namespace

result<std::vector<change>> compare_sides(comparison_side& first, comparison_side& second) {
  change_blocks changes;
  const std::function<void(change&&)> gather = [&changes](change&& c) { changes.add(std::move(c)); };
  TRY(tree_walk(first, second, gather).run());
  return changes.take();
}

status compare_sides(comparison_side& first, comparison_side& second, const std::function<void(change&&)>& sink) {
  return tree_walk(first, second, sink).run();
}

}  // namespace pull
