// Tree objects kept in memory once read, by object hash, within a bound on
// the memory they take: the least recently used are dropped first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/object_store.hpp"
#include "repository/tree.hpp"

namespace pull {

// The entries of one tree object, in stored order, with a name lookup.
class tree_listing {
 public:
  explicit tree_listing(std::vector<tree_entry> entries);

  const std::vector<tree_entry>& entries() const { return entries_; }
  // The first entry of that name in stored order, or none.
  const tree_entry* find(std::string_view name) const;
  // About the memory the listing takes, in bytes.
  std::size_t footprint() const { return footprint_; }

 private:
  std::vector<tree_entry> entries_;
  // Positions in entries_, in ascending byte order of the names.
  std::vector<std::uint32_t> by_name_;
  std::size_t footprint_ = 0;
};

class object_cache {
 public:
  static constexpr std::size_t default_bound = std::size_t(32) << 20;

  explicit object_cache(std::size_t bound_bytes = default_bound) : bound_(bound_bytes) {}
  object_cache(const object_cache&) = delete;
  object_cache& operator=(const object_cache&) = delete;

  // The tree with the hash, from memory or else read through the store as
  // read_tree reads it ("directory not found" when it is missing). A
  // listing stays valid for whoever holds it, even once dropped here.
  result<std::shared_ptr<const tree_listing>> tree(object_store& objects, const object_hash& hash);

  // The bytes the kept listings take, never above the bound once a read
  // returns (a single listing larger than the bound is not kept).
  std::size_t size() const { return size_; }
  // A new bound, the least recently used listings dropped down to it.
  void set_bound(std::size_t bound_bytes);

 private:
  struct slot {
    std::shared_ptr<const tree_listing> listing;
    std::list<object_hash>::iterator recent;
  };
  void keep(const object_hash& hash, std::shared_ptr<const tree_listing> listing);
  void drop_down_to(std::size_t bytes);

  std::size_t bound_;
  std::size_t size_ = 0;
  std::unordered_map<object_hash, slot> slots_;
  // Most recently used first.
  std::list<object_hash> recency_;
};

}  // namespace pull
