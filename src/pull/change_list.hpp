// A long list of changes held compactly: fixed-size records in blocks that
// never move, the paths packed one after another in blocks of their own, so
// that the list grows without copying and takes about a third of what a
// vector of changes takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/text_blocks.hpp"
#include "pull/tree_comparison.hpp"

namespace pull {

class change_list {
 public:
  change_list() = default;
  change_list(const std::vector<change>& changes);  // NOLINT(google-explicit-constructor)
  change_list(change_list&&) noexcept = default;
  change_list& operator=(change_list&&) noexcept = default;
  change_list(const change_list& other);
  change_list& operator=(const change_list& other);

  void push_back(const change& c);
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // The change at the position, made afresh from its record.
  change operator[](std::size_t i) const;
  // Drops the first change, and with it the memory no change left needs.
  void drop_first();
  // The path of the change at the position, valid while the list lives.
  std::string_view path(std::size_t i) const { return {records_[i].path, records_[i].path_length}; }
  change_kind kind(std::size_t i) const { return static_cast<change_kind>(records_[i].kind); }

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = change;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const change_list& list, std::size_t at) : list_(&list), at_(at) {}
    change operator*() const { return (*list_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const change_list* list_ = nullptr;
    std::size_t at_ = 0;
  };
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const { return iterator(*this, size()); }

 private:
  struct record {
    const char* path;
    std::uint32_t path_length;
    std::uint8_t kind;
    bool has_from;
    bool has_to;
    change_entry from;
    change_entry to;
  };

  std::deque<record> records_;
  text_blocks paths_;
};

}  // namespace pull
