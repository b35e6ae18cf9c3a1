/*
 * Keeps parsed tree listings in a least-recently-used cache keyed by hash. slots_ and recency_
 * hold the same hashes, each slot keeping its list iterator. A hit moves that hash to the front,
 * while a miss reads the tree and has keep evict from the back until it fits.
 */
#include "repository/object_cache.hpp"

#include <algorithm>
#include <numeric>

namespace pull {

namespace {

// What one kept listing costs beyond its entries: the map's node, the
// recency list's node, the shared block.
constexpr std::size_t slot_overhead = 160;

}  // namespace

tree_listing::tree_listing(std::vector<tree_entry> entries) : entries_(std::move(entries)), by_name_(entries_.size()) {
  std::iota(by_name_.begin(), by_name_.end(), std::uint32_t{0});
  // The stable sort leaves equal names in stored order, so the lower_bound in find lands on the
  // first of them.
  std::ranges::stable_sort(by_name_, {}, [this](std::uint32_t i) -> const std::string& { return entries_[i].name; });
  footprint_ = sizeof(*this) + slot_overhead + entries_.capacity() * (sizeof(tree_entry) + sizeof(std::uint32_t));
  for (const tree_entry& e : entries_) {
    // Names at or below the string's own size are counted as held inline; longer ones add their
    // buffer and terminator.
    if (e.name.capacity() >= sizeof(e.name)) footprint_ += e.name.capacity() + 1;
  }
}

const tree_entry* tree_listing::find(std::string_view name) const {
  const auto at = std::ranges::lower_bound(by_name_, name, {},
                                           [this](std::uint32_t i) -> std::string_view { return entries_[i].name; });
  if (at == by_name_.end() || entries_[*at].name != name) return nullptr;
  return &entries_[*at];
}

result<std::shared_ptr<const tree_listing>> object_cache::tree(object_store& objects, const object_hash& hash) {
  if (const auto found = slots_.find(hash); found != slots_.end()) {
    recency_.splice(recency_.begin(), recency_, found->second.recent);
    return found->second.listing;
  }
  TRY_ASSIGN(std::vector<tree_entry> entries, read_tree(objects, hash));
  auto listing = std::make_shared<const tree_listing>(std::move(entries));
  keep(hash, listing);
  return listing;
}

void object_cache::keep(const object_hash& hash, std::shared_ptr<const tree_listing> listing) {
  const std::size_t cost = listing->footprint();
  // A listing larger than the whole bound is returned without being kept.
  if (cost > bound_) return;
  // Room is made first so size_ stays within bound_: with bound 100 and cost 30, the oldest go
  // until size_ is at most 70.
  drop_down_to(bound_ - cost);
  recency_.push_front(hash);
  slots_.emplace(hash, slot{std::move(listing), recency_.begin()});
  size_ += cost;
}

void object_cache::set_bound(std::size_t bound_bytes) {
  bound_ = bound_bytes;
  drop_down_to(bound_);
}

void object_cache::drop_down_to(std::size_t bytes) {
  while (size_ > bytes && !recency_.empty()) {
    const auto oldest = slots_.find(recency_.back());
    size_ -= oldest->second.listing->footprint();
    slots_.erase(oldest);
    recency_.pop_back();
  }
}

}  // namespace pull
