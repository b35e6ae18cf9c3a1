// Reference names with their hashes, as a remote advertises them, held
// compactly: the names one after another in large blocks, and one small
// entry for each, so that an advertisement of millions of references takes
// about its own size. Filled in any order, then sorted once by name and read.
// Copies share the entries, which no longer change once sorted.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "base/object_hash.hpp"
#include "base/text_blocks.hpp"

namespace pull {

class reference_table {
 public:
  struct entry {
    std::string_view name;
    object_hash hash;
  };

  // While filling: a later hash for a name replaces the earlier one once
  // the table is sorted.
  void add(std::string_view name, const object_hash& hash);
  // Sorts the entries by name, in byte order, keeping the last one added of
  // each name.
  void sort();

  std::size_t size() const { return data_->entries.size(); }
  bool empty() const { return data_->entries.empty(); }
  const entry* begin() const { return data_->entries.data(); }
  const entry* end() const { return data_->entries.data() + data_->entries.size(); }
  // The entry of that name in the sorted table, or nothing.
  const entry* find(std::string_view name) const;

  // The sorted table of the entries whose names `keep` holds for: this one
  // when it holds for all.
  template <typename Keep>
  reference_table filtered(Keep keep) const {
    std::size_t kept = 0;
    for (const entry& e : *this) kept += keep(e.name) ? 1 : 0;
    if (kept == size()) return *this;
    reference_table out;
    out.data_->entries.reserve(kept);
    for (const entry& e : *this) {
      if (keep(e.name)) out.add(e.name, e.hash);
    }
    return out;
  }

 private:
  struct storage {
    text_blocks names;
    std::vector<entry> entries;
  };
  std::shared_ptr<storage> data_ = std::make_shared<storage>();
};

}  // namespace pull
