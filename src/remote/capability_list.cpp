/*
 * Keeps a capability list as a vector of entries in the order names were first added, each entry
 * holding its values, and decodes the blank-separated capability text of the smart protocol into
 * such a list. Each add looks the name up in a fixed table of known names to pick its value rule.
 * A name not in the table gets the unknown rule, which allows it bare or with any number of
 * values. Both the table and the entries are searched linearly.
 */
#include "remote/capability_list.hpp"

#include <algorithm>
#include <array>

namespace pull {

namespace {

// none allows only a bare name, exactly_one one value, at_least_one one or more values, and
// unknown puts no limit on values.
enum class value_rule { unknown, none, exactly_one, at_least_one };

struct known_capability {
  std::string_view name;
  value_rule rule;
};

constexpr std::array<known_capability, 25> known_capabilities{{
    {"multi_ack", value_rule::none},
    {"multi_ack_detailed", value_rule::none},
    {"no-done", value_rule::none},
    {"thin-pack", value_rule::none},
    {"side-band", value_rule::none},
    {"side-band-64k", value_rule::none},
    {"ofs-delta", value_rule::none},
    {"shallow", value_rule::none},
    {"deepen-since", value_rule::none},
    {"deepen-not", value_rule::none},
    {"deepen-relative", value_rule::none},
    {"no-progress", value_rule::none},
    {"include-tag", value_rule::none},
    {"report-status", value_rule::none},
    {"delete-refs", value_rule::none},
    {"quiet", value_rule::none},
    {"atomic", value_rule::none},
    {"push-options", value_rule::none},
    {"allow-tip-sha1-in-want", value_rule::none},
    {"allow-reachable-sha1-in-want", value_rule::none},
    {"filter", value_rule::none},
    {"agent", value_rule::exactly_one},
    {"push-cert", value_rule::exactly_one},
    {"object-format", value_rule::exactly_one},
    {"symref", value_rule::at_least_one},
}};

// A linear search of the 25 known names; any other name gets unknown.
value_rule rule_of(std::string_view name) {
  for (const auto& known : known_capabilities) {
    if (known.name == name) return known.rule;
  }
  return value_rule::unknown;
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

status add_item(capability_list& list, std::string_view item) {
  const std::size_t equals = item.find('=');
  // Only the first "=" splits the item, so "a=b=c" gives the name "a" and the value "b=c".
  if (equals == std::string_view::npos) return list.add(item);
  return list.add(item.substr(0, equals), item.substr(equals + 1));
}

}  // namespace

const capability_list::entry* capability_list::find(std::string_view name) const {
  auto it = std::ranges::find(entries_, name, &entry::name);
  return it == entries_.end() ? nullptr : &*it;
}

capability_list::entry& capability_list::find_or_append(std::string_view name) {
  auto it = std::ranges::find(entries_, name, &entry::name);
  if (it != entries_.end()) return *it;
  // New names go at the end, which keeps the list in first-added order.
  return entries_.emplace_back(entry{std::string(name), {}});
}

status capability_list::add(std::string_view name) {
  const value_rule rule = rule_of(name);
  // A bare add of a name that already holds values leaves those values in place.
  if (rule == value_rule::exactly_one || rule == value_rule::at_least_one) return fail("arguments required");
  find_or_append(name);
  return {};
}

status capability_list::add(std::string_view name, std::string_view value) {
  const value_rule rule = rule_of(name);
  // No failure here leaves a new entry behind: the rule and the empty value are checked before the
  // name is appended, and the count check only fails for a name that already has a value.
  if (rule == value_rule::none) return fail("arguments not allowed");
  if (value.empty()) return fail("empty argument");
  entry& e = find_or_append(name);
  // For example, "agent=a agent=b" fails on the second item, while "symref=A symref=B" keeps both
  // values.
  if (rule == value_rule::exactly_one && !e.values.empty()) return fail("multiple arguments not allowed");
  e.values.emplace_back(value);
  return {};
}

bool capability_list::has(std::string_view name) const { return find(name) != nullptr; }

std::span<const std::string> capability_list::get(std::string_view name) const {
  const entry* e = find(name);
  if (e == nullptr) return {};
  return e->values;
}

void capability_list::remove(std::string_view name) { std::erase_if(entries_, [&](const entry& e) { return e.name == name; }); }

std::string capability_list::text() const {
  std::string out;
  bool first = true;
  auto append_item = [&](std::string_view item) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(item);
  };
  for (const entry& e : entries_) {
    // A name with values is written only as name=value items, never also bare.
    if (e.values.empty()) append_item(e.name);
    for (const std::string& value : e.values) append_item(e.name + "=" + value);
  }
  return out;
}

result<capability_list> decode_capability_list(std::string_view text) {
  capability_list list;
  // The text is trimmed first, so a text made only of white space gives an empty list.
  text = trim_white_space(text);
  if (text.empty()) return list;
  for (;;) {
    // The split is on single blanks, so two blanks in a row yield an empty item, which add takes
    // as a bare name that is empty.
    const std::size_t blank = text.find(' ');
    TRY(add_item(list, text.substr(0, blank)));
    if (blank == std::string_view::npos) return list;
    text.remove_prefix(blank + 1);
  }
}

void remove_unsupported_capabilities(capability_list& capabilities) {
  for (std::string_view name : {"multi_ack", "multi_ack_detailed", "thin-pack"}) capabilities.remove(name);
}

}  // namespace pull
