#include "repository/ancestry.hpp"

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

#include "repository/commit.hpp"

namespace pull {

namespace {

// The parents of one visited commit that the walk has still to take, first
// parent first.
struct pending_parents {
  std::vector<object_hash> parents;
  std::size_t next = 0;

  bool done() const { return next == parents.size(); }
};

// A depth-first walk in pre-order over the history of one commit, each commit
// visited once. The stack holds one list of pending parents per visited commit
// that still has some; the walk always continues with the newest list, so the
// first-parent line is followed to its root before any other parent is taken.
class history_walk {
 public:
  explicit history_walk(object_store& objects) : objects_(objects) {}

  // Marks the commit visited and stacks its parents that are not yet visited.
  void visit(const commit& c) {
    visited_.insert(c.hash);
    pending_parents pending;
    for (const object_hash& parent : c.parents) {
      if (!visited_.contains(parent)) pending.parents.push_back(parent);
    }
    if (!pending.done()) stack_.push_back(std::move(pending));
  }

  // The next commit of the walk, read from the store; nothing when the
  // history is exhausted.
  result<std::optional<commit>> next() {
    while (!stack_.empty()) {
      pending_parents& top = stack_.back();
      const object_hash parent = top.parents[top.next++];
      if (top.done()) stack_.pop_back();
      // A parent reached along another line meanwhile is passed over.
      if (visited_.contains(parent)) continue;
      TRY_ASSIGN(commit reached, read_commit(objects_, parent));
      return std::optional<commit>(std::move(reached));
    }
    return std::optional<commit>();
  }

 private:
  object_store& objects_;
  std::unordered_set<object_hash> visited_;
  std::vector<pending_parents> stack_;
};

}  // namespace

result<bool> is_fast_forward(object_store& objects, const object_hash& old_commit, const object_hash& new_commit) {
  TRY_ASSIGN(commit current, read_commit(objects, new_commit));
  history_walk walk(objects);
  for (;;) {
    if (current.hash == old_commit) return true;
    walk.visit(current);
    TRY_ASSIGN(std::optional<commit> reached, walk.next());
    if (!reached) return false;
    current = std::move(*reached);
  }
}

}  // namespace pull
