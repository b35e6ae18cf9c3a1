/*
 * Maps object types to and from their type words, matches a type against what a caller wants, and
 * names an object by the SHA-1 of a header and its content.
 */
#include "repository/object.hpp"

#include <string>

#include "base/sha1.hpp"

namespace pull {

std::string_view type_name(object_type type) {
  switch (type) {
    case object_type::commit: return "commit";
    case object_type::tree: return "tree";
    case object_type::blob: return "blob";
    case object_type::tag: return "tag";
    case object_type::ofs_delta: return "ofs-delta";
    case object_type::ref_delta: return "ref-delta";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

std::optional<object_type> type_from_name(std::string_view name) {
  for (object_type t : {object_type::commit, object_type::tree, object_type::blob, object_type::tag,
                        object_type::ofs_delta, object_type::ref_delta}) {
    // Searches the six types through type_name, so both mappings always agree; "unknown" is not
    // among them and gives nothing.
    if (type_name(t) == name) return t;
  }
  return std::nullopt;
}

bool is_wanted(object_type type, wanted_type wanted) {
  switch (wanted) {
    case wanted_type::any: return true;
    case wanted_type::commit: return type == object_type::commit;
    case wanted_type::tree: return type == object_type::tree;
    case wanted_type::blob: return type == object_type::blob;
    case wanted_type::tag: return type == object_type::tag;
  }
  return false;
}

object_hash hash_object(object_type type, std::string_view content) {
  std::string header(type_name(type));
  header += ' ';
  header += std::to_string(content.size());
  header += '\0';
  // For a 5-byte blob the header is "blob 5" and a NUL, hashed together with the content.
  return sha1::of({header, content});
}

}  // namespace pull
