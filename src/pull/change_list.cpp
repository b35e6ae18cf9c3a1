#include "pull/change_list.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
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
    path_blocks_.push_back(path_block{std::make_unique_for_overwrite<char[]>(size), size});
    block_next_ = path_blocks_.back().bytes.get();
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

void change_list::drop_first() {
  records_.pop_front();
  if (records_.empty()) {
    path_blocks_.clear();
    block_left_ = 0;
    block_next_ = nullptr;
    return;
  }
  // Paths are kept in the order of their changes: the blocks before the
  // one holding the first path left are done with. (An empty path may
  // point past its block's end, and frees nothing.)
  if (records_.front().path_length == 0) return;
  const char* first = records_.front().path;
  const std::less<const char*> before;
  while (path_blocks_.size() > 1) {
    const char* start = path_blocks_.front().bytes.get();
    if (!before(first, start) && before(first, start + path_blocks_.front().size)) break;
    path_blocks_.pop_front();
  }
}

change change_list::operator[](std::size_t i) const {
  const record& r = records_[i];
  change c{std::string(r.path, r.path_length), static_cast<change_kind>(r.kind), std::nullopt, std::nullopt};
  if (r.has_from) c.from = r.from;
  if (r.has_to) c.to = r.to;
  return c;
}

}  // namespace pull
