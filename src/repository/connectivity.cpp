#include "repository/connectivity.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pull {

namespace {

using pending_links = std::vector<std::pair<object_hash, wanted_type>>;

// Visits the pending links, the last pushed first, until none is left; a
// visit may push more.
template <typename Visit>
status visit_all(pending_links& pending, Visit visit) {
  while (!pending.empty()) {
    auto [hash, wanted] = pending.back();
    pending.pop_back();
    TRY(visit(hash, wanted));
  }
  return {};
}

// The object a link leads to, read as the type the link wants: nothing for
// a link that wants a blob, which needs only the object to exist. A missing
// object fails with missing_objects().
result<std::optional<object>> follow_link(object_store& objects, const object_hash& hash, wanted_type wanted) {
  if (wanted == wanted_type::blob) {
    TRY_ASSIGN(const bool held, objects.contains(hash));
    if (!held) return fail(missing_objects());
    return std::optional<object>();
  }
  auto read = objects.read_object(wanted, hash);
  if (!read) {
    if (read.error().is(errors::object_not_found)) return fail(missing_objects());
    return fail(std::move(read).error());
  }
  return std::optional<object>(std::move(*read));
}

class connectivity_walk {
 public:
  connectivity_walk(object_store& objects, const std::set<object_hash>& complete,
                    const std::set<object_hash>& shallow)
      : objects_(objects), complete_(complete), shallow_(shallow) {}

  status run(std::span<const object_hash> tips) {
    for (const object_hash& tip : tips) push(tip, wanted_type::any);
    return visit_all(pending_, [this](const object_hash& hash, wanted_type wanted) { return visit(hash, wanted); });
  }

 private:
  void push(const object_hash& hash, wanted_type wanted) {
    if (complete_.contains(hash) || !seen_.insert(hash).second) return;
    pending_.emplace_back(hash, wanted);
  }

  status visit(const object_hash& hash, wanted_type wanted) {
    TRY_ASSIGN(const std::optional<object> read, follow_link(objects_, hash, wanted));
    if (!read) return {};
    const bool shallow = read->type == object_type::commit && shallow_.contains(hash);
    return for_each_link(read->type, hash, read->content, [&](const object_hash& target, wanted_type w, bool parent) {
      if (!(parent && shallow)) push(target, w);
    });
  }

  object_store& objects_;
  const std::set<object_hash>& complete_;
  const std::set<object_hash>& shallow_;
  std::unordered_set<object_hash> seen_;
  pending_links pending_;
};

// Whether an object of the type satisfies a link that wants `wanted`; a
// link that wants a blob only needs the object to exist.
bool satisfies(object_type type, wanted_type wanted) {
  return wanted == wanted_type::blob || is_wanted(type, wanted);
}

// The walk of the objects outside a received pack that its objects and the
// tips lead to. It checks every (object, wanted type) pair it is given, not
// only the first that reaches an object, and stops at the pack's objects,
// whose type the record gives and whose own links are checked apart. It
// passes only where the walk from the tips would pass too.
class outside_walk {
 public:
  outside_walk(object_store& objects, const object_links& received, const std::set<object_hash>& complete,
               const std::set<object_hash>& shallow)
      : objects_(objects), received_(received), complete_(complete), shallow_(shallow) {}

  // Adds a link to check; fails at once when it leads into the pack to an
  // object of the wrong type.
  status push(const object_hash& hash, wanted_type wanted) {
    if (complete_.contains(hash)) return {};
    if (const auto type = received_.type_of(hash)) {
      if (!satisfies(*type, wanted)) return fail(missing_objects());
      return {};
    }
    seen& s = seen_[hash];
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(wanted));
    if ((s.wanted & bit) != 0) return {};
    s.wanted |= bit;
    pending_.emplace_back(hash, wanted);
    return {};
  }

  status run() {
    return visit_all(pending_, [this](const object_hash& hash, wanted_type wanted) { return visit(hash, wanted); });
  }

 private:
  struct seen {
    std::uint8_t wanted = 0;  // a bit per wanted type pushed
    bool read = false;
    object_type type = object_type::blob;  // once read
  };

  status visit(const object_hash& hash, wanted_type wanted) {
    seen& s = seen_[hash];
    if (s.read) {
      if (!satisfies(s.type, wanted)) return fail(missing_objects());
      return {};
    }
    TRY_ASSIGN(const std::optional<object> read, follow_link(objects_, hash, wanted));
    if (!read) return {};
    s.read = true;
    s.type = read->type;
    const bool shallow = read->type == object_type::commit && shallow_.contains(hash);
    status pushed;
    TRY(for_each_link(read->type, hash, read->content, [&](const object_hash& target, wanted_type w, bool parent) {
      if (pushed && !(parent && shallow)) pushed = push(target, w);
    }));
    return pushed;
  }

  object_store& objects_;
  const object_links& received_;
  const std::set<object_hash>& complete_;
  const std::set<object_hash>& shallow_;
  std::unordered_map<object_hash, seen> seen_;
  pending_links pending_;
};

// Checks the pack's links against the record and walks only what lies
// outside the pack. Passing means the walk from the tips passes: every
// object that walk reaches is either in the pack, where each link of each
// object has been checked, or reached by the outside walk.
status check_with_record(object_store& objects, std::span<const object_hash> tips,
                         const std::set<object_hash>& complete, const std::set<object_hash>& shallow,
                         const object_links& received) {
  outside_walk outside(objects, received, complete, shallow);
  for (const object_links::link& l : received.links()) TRY(outside.push(l.target, l.wanted));
  for (const object_links::parent_link& l : received.parent_links()) {
    if (!shallow.contains(l.child)) TRY(outside.push(l.parent, wanted_type::commit));
  }
  for (const object_hash& tip : tips) TRY(outside.push(tip, wanted_type::any));
  return outside.run();
}

}  // namespace

status check_connectivity(object_store& objects, std::span<const object_hash> tips,
                          const std::set<object_hash>& complete, const std::set<object_hash>& shallow,
                          const object_links* received) {
  if (received != nullptr && received->usable() && check_with_record(objects, tips, complete, shallow, *received)) {
    return {};
  }
  return connectivity_walk(objects, complete, shallow).run(tips);
}

}  // namespace pull
