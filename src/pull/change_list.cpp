#include "pull/change_list.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pull {

namespace {

constexpr std::size_t path_block_size = 65536;

}  // namespace

change_list::change_list(const std::vector<change>& changes) {
  for (const change& c : changes) push_back(c);
}

change_list::change_list(const change_list& other) {
  for (const change& c : other) push_back(c);
}

change_list& change_list::operator=(const change_list& other) {
  if (this != &other) {
    change_list copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const char* change_list::keep_path(std::string_view path) {
  if (path.size() > block_left_) {
    const std::size_t size = std::max(path_block_size, path.size());
    path_blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_next_ = path_blocks_.back().get();
    block_left_ = size;
  }
  char* kept = block_next_;
  if (!path.empty()) std::memcpy(kept, path.data(), path.size());
  block_next_ += path.size();
  block_left_ -= path.size();
  return kept;
}

void change_list::push_back(const change& c) {
  record r{keep_path(c.path), static_cast<std::uint32_t>(c.path.size()), static_cast<std::uint8_t>(c.kind), c.from.has_value(),
           c.to.has_value(), c.from.value_or(change_entry{}), c.to.value_or(change_entry{})};
  records_.push_back(r);
}

change change_list::operator[](std::size_t i) const {
  const record& r = records_[i];
  change c{std::string(r.path, r.path_length), static_cast<change_kind>(r.kind), std::nullopt, std::nullopt};
  if (r.has_from) c.from = r.from;
  if (r.has_to) c.to = r.to;
  return c;
}

}  // namespace pull
