/*
 * Builds hash and symbolic references, gives a loose file's text and reads such text back into a
 * reference.
 */
#include "repository/reference.hpp"

#include "base/hex.hpp"
#include "base/unicode.hpp"

namespace pull {

reference reference::hash_reference(std::string name, const object_hash& hash) {
  return reference{std::move(name), hash, {}, false};
}

reference reference::symbolic_reference(std::string name, std::string target) {
  return reference{std::move(name), {}, std::move(target), true};
}

std::string reference::file_text() const {
  // A symbolic reference writes only its target; its hash field is ignored.
  if (symbolic) return "ref: " + target + "\n";
  return hash.hex() + "\n";
}

reference reference_from_text(std::string_view name, std::string_view text) {
  constexpr std::string_view symbolic_prefix = "ref: ";
  // Trimming drops the trailing line feed; text lacking the exact prefix "ref: " is read as a
  // hash.
  text = trim_space(text);
  if (text.starts_with(symbolic_prefix)) {
    return reference::symbolic_reference(std::string(name), std::string(text.substr(symbolic_prefix.size())));
  }
  return reference::hash_reference(std::string(name), hash_from_hex(text));
}

}  // namespace pull
