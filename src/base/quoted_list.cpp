/*
 * Splits a ";"-separated list in one pass, flipping a quoted flag at each double quote so that
 * separators between quotes stay in the entry.
 */
#include "base/quoted_list.hpp"

namespace pull {

std::vector<std::string> split_quoted_list(std::string_view text) {
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  entries.push_back(std::move(entry));
  return entries;
}

}  // namespace pull
