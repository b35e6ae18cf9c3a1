/*
 * Checks a reference name against git's naming rules: first over the whole string, then element by
 * element between slashes.
 */
#include "repository/reference_name.hpp"

namespace pull {

namespace {

bool is_forbidden_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || std::string_view(" ~^:?*[\\").contains(c);
}

bool is_well_formed_element(std::string_view element) {
  return !element.empty() && !element.starts_with('.') && !element.ends_with(".lock");
}

}  // namespace

bool is_well_formed_reference_name(std::string_view name) {
  if (name.empty() || name == "@" || name.ends_with('.')) return false;
  if (name.contains("..") || name.contains("@{")) return false;
  for (const char c : name) {
    if (is_forbidden_character(c)) return false;
  }
  // Splitting at each "/" finds an empty element for a leading or trailing
  // "/" and for "//".
  for (std::size_t start = 0;;) {
    const auto slash = name.find('/', start);
    // On the last element slash is npos, so the length is huge and substr takes the rest;
    // "refs/heads/" ends with an empty element and fails.
    if (!is_well_formed_element(name.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace pull
