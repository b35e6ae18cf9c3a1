#include "repository/object_links.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/hex.hpp"

namespace pull {

namespace {

// Links gathered before the first compaction.
constexpr std::size_t first_compaction = 4096;

// Slots of the table of links added lately: for a tree of n entries at
// least 16 n, a power of two within these bounds.
constexpr std::size_t least_recent_slots = 1024;
constexpr std::size_t most_recent_slots = std::size_t(1) << 15;
// The fewest bytes a tree entry takes: a mode of five digits, a blank, a
// name of one byte, a NUL and the hash.
constexpr std::size_t least_entry_size = 28;

int compare(const object_links::link& a, const object_links::link& b) {
  const int by_target = std::memcmp(a.target.bytes.data(), b.target.bytes.data(), object_hash::size);
  if (by_target != 0) return by_target;
  return static_cast<int>(a.wanted) - static_cast<int>(b.wanted);
}

// The slot of a table of `slots` slots, a power of two.
std::size_t slot_of(const object_links::link& l, std::size_t slots) {
  std::size_t v = 0;
  std::memcpy(&v, l.target.bytes.data(), sizeof v);
  return (v ^ static_cast<std::size_t>(l.wanted)) & (slots - 1);
}

}  // namespace

error missing_objects() { return error("remote did not send all necessary objects"); }

std::optional<object_hash> tagged_object(std::string_view content) {
  constexpr std::string_view key = "object ";
  if (!content.starts_with(key) || content.size() < key.size() + 40) return std::nullopt;
  const std::string_view hex = content.substr(key.size(), 40);
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hash_from_hex(hex);
}

void object_links::fit_recent(std::size_t entries) {
  const std::size_t wanted = std::clamp(std::bit_ceil(16 * entries), least_recent_slots, most_recent_slots);
  // An empty slot holds a link that none added here equals: only parent
  // links want a commit, and they are kept apart.
  if (recent_.size() < wanted) recent_.assign(wanted, link{{}, wanted_type::commit});
}

void object_links::add(object_type type, const object_hash& hash, std::string_view content) {
  if (!usable_) return;
  objects_.push_back({hash, type});
  // A table that holds the links of a tree and of the one before it, few
  // of them falling on one slot; made afresh when a larger tree comes.
  if (type != object_type::blob) fit_recent(type == object_type::tree ? content.size() / least_entry_size : 1);
  const auto add_link = [&](const object_hash& target, wanted_type wanted, bool parent) {
    if (parent) {
      parents_.push_back({hash, target});
      return;
    }
    // Most links of a tree are those of the version before it: a table of
    // the links added lately keeps most repeats out before any compaction.
    const link l{target, wanted};
    link& slot = recent_[slot_of(l, recent_.size())];
    if (compare(slot, l) == 0) return;
    slot = l;
    links_.push_back(l);
    if (links_.size() >= std::max(first_compaction, 2 * compacted_)) compact();
  };
  // A tree's links are taken straight from its content, as decode_tree takes
  // its entries, with nothing allocated per entry.
  if (type == object_type::tree) {
    const status taken =
        for_each_tree_entry(content, [&](std::uint32_t mode, std::string_view, const object_hash& target) {
          if (mode == git_mode::submodule) return;
          add_link(target, mode == git_mode::directory ? wanted_type::tree : wanted_type::blob, false);
        });
    if (!taken) give_up();
    return;
  }
  const status taken = for_each_link(type, hash, content, add_link);
  if (!taken) give_up();
}

void object_links::add_without_content(object_type type, const object_hash& hash) {
  if (type == object_type::blob) {
    if (usable_) objects_.push_back({hash, type});
    return;
  }
  give_up();
}

void object_links::give_up() {
  usable_ = false;
  objects_ = {};
  links_ = {};
  recent_ = {};
  parents_ = {};
  compacted_ = 0;
}

void object_links::merge(object_links&& other) {
  if (!other.usable_) give_up();
  if (usable_) {
    objects_.insert(objects_.end(), other.objects_.begin(), other.objects_.end());
    links_.insert(links_.end(), other.links_.begin(), other.links_.end());
    parents_.insert(parents_.end(), other.parents_.begin(), other.parents_.end());
    if (links_.size() >= std::max(first_compaction, 2 * compacted_)) compact();
  }
  other.give_up();
}

void object_links::compact() {
  std::sort(links_.begin(), links_.end(), [](const link& a, const link& b) { return compare(a, b) < 0; });
  links_.erase(std::unique(links_.begin(), links_.end(), [](const link& a, const link& b) { return compare(a, b) == 0; }),
               links_.end());
  compacted_ = links_.size();
}

void object_links::finish() {
  recent_ = {};
  if (!usable_) return;
  compact();
  std::sort(objects_.begin(), objects_.end(), [](const typed_object& a, const typed_object& b) { return a.hash < b.hash; });
  std::sort(parents_.begin(), parents_.end(), [](const parent_link& a, const parent_link& b) {
    return a.child != b.child ? a.child < b.child : a.parent < b.parent;
  });
}

std::optional<object_type> object_links::type_of(const object_hash& hash) const {
  const auto found = std::lower_bound(objects_.begin(), objects_.end(), hash,
                                      [](const typed_object& o, const object_hash& h) { return o.hash < h; });
  if (found == objects_.end() || found->hash != hash) return std::nullopt;
  return found->type;
}

}  // namespace pull
