#include "remote/reference_table.hpp"

#include <algorithm>

namespace pull {

void reference_table::add(std::string_view name, const object_hash& hash) {
  data_->entries.push_back({std::string_view(data_->names.keep(name), name.size()), hash});
}

void reference_table::sort() {
  std::vector<entry>& entries = data_->entries;
  const auto by_name = [](const entry& a, const entry& b) { return a.name < b.name; };
  // Servers send their references sorted, each name once: such a table is
  // in order already.
  const auto out_of_order = [](const entry& a, const entry& b) { return !(a.name < b.name); };
  if (std::adjacent_find(entries.begin(), entries.end(), out_of_order) != entries.end()) {
    std::stable_sort(entries.begin(), entries.end(), by_name);
    // Of each run of one name, the last added stays.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].name == entries[i].name) continue;
      entries[kept++] = entries[i];
    }
    entries.resize(kept);
  }
  // What the vector's growth left over goes back.
  if (entries.capacity() - entries.size() > entries.size() / 8) entries.shrink_to_fit();
}

const reference_table::entry* reference_table::find(std::string_view name) const {
  const auto found = std::lower_bound(begin(), end(), name, [](const entry& e, std::string_view n) { return e.name < n; });
  return found != end() && found->name == name ? found : nullptr;
}

}  // namespace pull
