#include "pull/change_list.hpp"

#include <utility>

namespace pull {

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

void change_list::push_back(const change& c) {
  record r{paths_.keep(c.path), static_cast<std::uint32_t>(c.path.size()), static_cast<std::uint8_t>(c.kind), c.from.has_value(),
           c.to.has_value(), c.from.value_or(change_entry{}), c.to.value_or(change_entry{})};
  records_.push_back(r);
}

void change_list::drop_first() {
  records_.pop_front();
  if (records_.empty()) {
    paths_.clear();
    return;
  }
  // Paths are kept in the order of their changes: the blocks before the
  // one holding the first path left are done with. (An empty path may
  // point past its block's end, and frees nothing.)
  if (records_.front().path_length != 0) paths_.drop_before(records_.front().path);
}

change change_list::operator[](std::size_t i) const {
  const record& r = records_[i];
  change c{std::string(r.path, r.path_length), static_cast<change_kind>(r.kind), std::nullopt, std::nullopt};
  if (r.has_from) c.from = r.from;
  if (r.has_to) c.to = r.to;
  return c;
}

}  // namespace pull
