/*
 * Handles refspecs of the form [+]source:destination by text search alone. validate_refspec checks
 * the separators and wildcards; the other functions assume a spec that passed it and a name that
 * matched it.
 */
#include "repository/refspec.hpp"

#include <algorithm>

#include "base/hex.hpp"

namespace pull {

status validate_refspec(std::string_view refspec) {
  const auto colon = refspec.find(':');
  // Exactly one colon, not at the end: "a:b" passes, while "a:" and "a:b:c" fail; an empty source
  // such as ":b" passes.
  if (colon == std::string_view::npos || refspec.find(':', colon + 1) != std::string_view::npos ||
      colon + 1 == refspec.size()) {
    return fail("malformed refspec, separators are wrong");
  }
  const auto left = std::count(refspec.begin(), refspec.begin() + static_cast<std::ptrdiff_t>(colon), '*');
  const auto right = std::count(refspec.begin() + static_cast<std::ptrdiff_t>(colon), refspec.end(), '*');
  if (left != right || left > 1) return fail("malformed refspec, mismatched number of wildcards");
  return {};
}

bool refspec_is_forced(std::string_view refspec) { return refspec.starts_with('+'); }

bool refspec_has_wildcard(std::string_view refspec) { return refspec.find('*') != std::string_view::npos; }

std::string_view refspec_source(std::string_view refspec) {
  // The force marker is not part of the source.
  if (refspec_is_forced(refspec)) refspec.remove_prefix(1);
  return refspec.substr(0, refspec.find(':'));
}

std::string_view refspec_destination_text(std::string_view refspec) {
  // With no colon, npos + 1 wraps to 0 and the whole text is returned.
  return refspec.substr(refspec.find(':') + 1);
}

bool refspec_matches(std::string_view refspec, std::string_view name) {
  const std::string_view source = refspec_source(refspec);
  const auto star = source.find('*');
  if (star == std::string_view::npos) return name == source;
  const std::string_view prefix = source.substr(0, star);
  const std::string_view suffix = source.substr(star + 1);
  // The size check keeps prefix and suffix from overlapping: source "a*a" does not match "a",
  // which starts and ends with "a".
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

std::string refspec_destination(std::string_view refspec, std::string_view name) {
  const std::string_view destination = refspec_destination_text(refspec);
  const std::string_view source = refspec_source(refspec);
  const auto source_star = source.find('*');
  const auto star = destination.find('*');
  // Without a star on both sides, the destination is taken literally.
  if (source_star == std::string_view::npos || star == std::string_view::npos) return std::string(destination);
  const std::size_t prefix = source_star;
  const std::size_t suffix = source.size() - source_star - 1;
  const std::string_view middle = name.substr(prefix, name.size() - prefix - suffix);
  std::string out(destination.substr(0, star));
  out += middle;
  out += destination.substr(star + 1);
  return out;
}

bool is_exact_hash_refspec(std::string_view refspec) {
  const std::string_view source = refspec_source(refspec);
  // A source of exactly two hex digits per hash byte names an object rather than a reference.
  return source.size() == 2 * object_hash::size &&
         std::all_of(source.begin(), source.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

std::string default_refspec(std::string_view remote_name) {
  // A forced spec that maps each branch to the same name under the remote's own directory.
  return "+refs/heads/*:refs/remotes/" + std::string(remote_name) + "/*";
}

}  // namespace pull
