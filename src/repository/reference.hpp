// A reference: a name with an object hash, or with the name of another
// reference when it is symbolic (a symbolic reference's hash is zero).
#pragma once

#include <string>
#include <string_view>

#include "base/object_hash.hpp"

namespace pull {

struct reference {
  std::string name;
  object_hash hash;
  std::string target;  // the referenced name, for a symbolic reference
  bool symbolic = false;

  static reference hash_reference(std::string name, const object_hash& hash);
  static reference symbolic_reference(std::string name, std::string target);

  // The content of its loose file: 40 hex digits, or "ref: " and the target,
  // and a line feed.
  std::string file_text() const;

  friend bool operator==(const reference&, const reference&) = default;
};

// A loose reference file's content as read: white space trimmed at both
// ends; "ref: " and a name is symbolic, anything else is a hash read by
// hash_from_hex. The reference takes the name asked for.
reference reference_from_text(std::string_view name, std::string_view text);

}  // namespace pull
