/*
 * Finds headers by name in order, so the first match wins, folding only ASCII letters when
 * comparing names.
 */
#include "remote/http/http_message.hpp"

#include <algorithm>

namespace pull {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first, so names of different lengths never reach the per-letter
  // comparison.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> find_header(const http_headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace pull
