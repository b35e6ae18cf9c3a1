// The capability list of Git's smart protocol: names in the order they were
// first added, each with its values in order (possibly none).
//
// Known names follow their value rules: most take no value; "agent",
// "push-cert" and "object-format" take exactly one; "symref" takes one or
// more. Unknown names take any number of values.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace pull {

class capability_list {
 public:
  // Adds a bare name: "arguments required" for a known name that needs a
  // value; a name already present is left as it is.
  status add(std::string_view name);
  // Adds one value to a name, appending the name when it is new:
  // "arguments not allowed" for a known name that takes none, "empty
  // argument" for an empty value, "multiple arguments not allowed" for a
  // second value of a known name other than "symref".
  status add(std::string_view name, std::string_view value);

  bool has(std::string_view name) const;
  // The values of a name; empty when it has none or is absent.
  std::span<const std::string> get(std::string_view name) const;
  // Removes a name with its values, if present.
  void remove(std::string_view name);

  bool empty() const { return entries_.empty(); }
  // Each name in order, bare or as "name=value" once per value, joined by
  // single blanks.
  std::string text() const;

 private:
  struct entry {
    std::string name;
    std::vector<std::string> values;
  };

  const entry* find(std::string_view name) const;
  entry& find_or_append(std::string_view name);

  std::vector<entry> entries_;
};

// Decodes a capability text: white space around it removed, items split at
// every blank, each item a bare name or a name, "=" and a value. The first
// failure of `add` ends the decoding.
result<capability_list> decode_capability_list(std::string_view text);

// Deletes "multi_ack", "multi_ack_detailed" and "thin-pack", which no
// transport passes on.
void remove_unsupported_capabilities(capability_list& capabilities);

}  // namespace pull
