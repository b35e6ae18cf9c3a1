#include "remote/have_selection.hpp"

#include <algorithm>

#include "repository/commit.hpp"

namespace pull {

namespace {

constexpr std::size_t max_walked_commits = 100;

// The hashes the remote advertises, sorted and each once: a third of the
// memory of a tree of them, for advertisements of millions.
class advertised_hashes {
 public:
  explicit advertised_hashes(const remote_reference_set& remote) {
    for (const remote_reference_set::entry ref : remote) {
      if (!ref.symbolic) hashes_.push_back(ref.hash);
    }
    std::sort(hashes_.begin(), hashes_.end());
    hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
    hashes_.shrink_to_fit();
  }
  bool contains(const object_hash& hash) const { return std::binary_search(hashes_.begin(), hashes_.end(), hash); }

 private:
  std::vector<object_hash> hashes_;
};

// Walks the history of `start` in pre-order, first parents first, adding
// every visited commit to `haves`; commits already in `haves` are passed over
// with their parents. Stops after the 100th visit or at a commit the remote
// advertises. The parents of a shallow commit were never fetched and are not
// looked for.
status walk_history(object_store& objects, const commit& start, const advertised_hashes& advertised,
                    const std::set<object_hash>& shallow, std::set<object_hash>& haves) {
  std::set<object_hash> visited;
  std::size_t visits = 0;
  // Each frame: the parents of a visited commit still to be taken, in order.
  std::vector<std::vector<object_hash>> stack;
  const auto visit = [&](const commit& c) -> bool {
    visited.insert(c.hash);
    haves.insert(c.hash);
    ++visits;
    if (visits >= max_walked_commits || advertised.contains(c.hash)) return false;
    std::vector<object_hash> parents;
    if (shallow.count(c.hash)) {
      stack.push_back(std::move(parents));
      return true;
    }
    for (auto it = c.parents.rbegin(); it != c.parents.rend(); ++it) {
      if (!visited.count(*it)) parents.push_back(*it);
    }
    stack.push_back(std::move(parents));  // reversed: the first parent is at the back
    return true;
  };
  if (!visit(start)) return {};
  while (!stack.empty()) {
    auto& pending = stack.back();
    if (pending.empty()) {
      stack.pop_back();
      continue;
    }
    const object_hash next = pending.back();
    pending.pop_back();
    if (visited.count(next) || haves.count(next)) continue;
    TRY_ASSIGN(const commit c, read_commit(objects, next));
    if (!visit(c)) return {};
  }
  return {};
}

}  // namespace

result<std::set<object_hash>> choose_wants(const reference_store& references, object_store& objects,
                                           const selected_references& selected) {
  // A failure to read the shallow list leaves the hashes read before it.
  const bool shallow = !references.read_shallow().hashes.empty();
  std::set<object_hash> wants;
  for (const auto& [name, ref] : selected) {
    auto found = objects.read_object(wanted_type::any, ref.hash);
    if (!found) {
      if (!found.error().is(errors::object_not_found)) return fail(found.error());
      wants.insert(ref.hash);
    } else if (shallow) {
      wants.insert(ref.hash);
    }
  }
  return wants;
}

result<std::set<object_hash>> choose_haves(object_store& objects, const std::vector<reference>& local,
                                           const remote_reference_set& remote,
                                           const std::set<object_hash>& shallow) {
  const advertised_hashes advertised(remote);
  std::set<object_hash> haves;
  for (const auto& ref : local) {
    if (ref.symbolic || haves.count(ref.hash)) continue;
    if (advertised.contains(ref.hash)) {
      haves.insert(ref.hash);
      continue;
    }
    auto start = read_commit(objects, ref.hash);
    if (!start) {
      haves.insert(ref.hash);
      continue;
    }
    TRY(walk_history(objects, *start, advertised, shallow, haves));
  }
  return haves;
}

}  // namespace pull
