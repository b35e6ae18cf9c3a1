/*
 * Finds, adds, replaces and removes options, subsections and sections of the configuration model
 * by linear search over vectors. Section names and keys match under equal_fold, and subsection
 * names match exactly. The find-or-append methods return references into vectors, so a later
 * append to the same vector may reallocate it and leave earlier pointers and references dangling.
 */
#include "repository/config_document.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"

namespace pull {

namespace {

bool has_key(const config_option& option, std::string_view key) { return equal_fold(option.key, key); }

bool has_value(std::span<const std::string> values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

std::string config_options::value(std::string_view key) const {
  // Searching from the back makes the last match win: for url=a then URL=b, value("url") gives
  // "b".
  const auto last = std::find_if(list.rbegin(), list.rend(), [&](const config_option& o) { return has_key(o, key); });
  return last == list.rend() ? std::string() : last->value;
}

std::vector<std::string> config_options::values(std::string_view key) const {
  std::vector<std::string> out;
  for (const config_option& o : list) {
    if (has_key(o, key)) out.push_back(o.value);
  }
  return out;
}

void config_options::add(std::string_view key, std::string_view value) {
  list.push_back({std::string(key), std::string(value)});
}

void config_options::set(std::string_view key, std::span<const std::string> values) {
  // Erasing first and then appending only what is missing means that for k=a, k=b and set(k, {b,
  // c}), the result is k=b, k=c. A value repeated in `values` is appended once, because the check
  // below sees the earlier append.
  std::erase_if(list, [&](const config_option& o) { return has_key(o, key) && !has_value(values, o.value); });
  for (const std::string& v : values) {
    const bool present =
        std::any_of(list.begin(), list.end(), [&](const config_option& o) { return has_key(o, key) && o.value == v; });
    if (!present) add(key, v);
  }
}

void config_options::remove(std::string_view key) {
  std::erase_if(list, [&](const config_option& o) { return has_key(o, key); });
}

const config_subsection* config_section::find_subsection(std::string_view subsection_name) const {
  const auto it = std::find_if(subsections.begin(), subsections.end(),
                               [&](const config_subsection& s) { return s.name == subsection_name; });
  return it == subsections.end() ? nullptr : &*it;
}

config_subsection* config_section::find_subsection(std::string_view subsection_name) {
  // The non-const overload reuses the const search; casting the result back is sound because *this
  // is non-const here.
  return const_cast<config_subsection*>(std::as_const(*this).find_subsection(subsection_name));
}

config_subsection& config_section::subsection(std::string_view subsection_name) {
  if (config_subsection* found = find_subsection(subsection_name)) return *found;
  // The new subsection starts with no options. Appending may reallocate `subsections`.
  return subsections.emplace_back(config_subsection{std::string(subsection_name), {}});
}

const config_section* config_document::find_section(std::string_view name) const {
  const auto it = std::find_if(sections.begin(), sections.end(),
                               [&](const config_section& s) { return equal_fold(s.name, name); });
  return it == sections.end() ? nullptr : &*it;
}

config_section* config_document::find_section(std::string_view name) {
  return const_cast<config_section*>(std::as_const(*this).find_section(name));
}

config_section& config_document::section(std::string_view name) {
  if (config_section* found = find_section(name)) return *found;
  // Appending may reallocate `sections`, so pointers from earlier lookups must not be kept across
  // this call.
  return sections.emplace_back(config_section{std::string(name), {}, {}});
}

}  // namespace pull
