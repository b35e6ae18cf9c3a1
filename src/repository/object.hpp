// Git objects: their types, their content, and how they are named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/object_hash.hpp"

namespace pull {

// The numbers are the pack format's entry types.
enum class object_type : std::uint8_t {
  commit = 1,
  tree = 2,
  blob = 3,
  tag = 4,
  ofs_delta = 6,
  ref_delta = 7,
};

// The pack entry types of deltas, whose objects take their base's type.
constexpr bool is_delta(object_type type) { return type == object_type::ofs_delta || type == object_type::ref_delta; }

// What read_object is asked for: one type, or any.
enum class wanted_type : std::uint8_t { any, commit, tree, blob, tag };

struct object {
  object_type type;
  std::string content;
};

// "commit", "tree", "blob", "tag", "ofs-delta", "ref-delta".
std::string_view type_name(object_type type);
// The type of a type word, or nothing for an unknown word.
std::optional<object_type> type_from_name(std::string_view name);
// True when an object of the type is what is wanted.
bool is_wanted(object_type type, wanted_type wanted);

// The SHA-1 of the type word, a blank, the content's length in decimal, a NUL
// and the content.
object_hash hash_object(object_type type, std::string_view content);

}  // namespace pull
