// Refspecs: an optional "+", a source, ":" and a destination, with at most
// one "*" on each side. Held as their text; the parts are derived on demand.
// Every operation but validate_refspec expects a valid refspec.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/object_hash.hpp"

namespace pull {

status validate_refspec(std::string_view refspec);

bool refspec_is_forced(std::string_view refspec);
bool refspec_has_wildcard(std::string_view refspec);
std::string_view refspec_source(std::string_view refspec);
std::string_view refspec_destination_text(std::string_view refspec);

// Whether the reference name matches the source.
bool refspec_matches(std::string_view refspec, std::string_view name);
// The local name for a reference name the refspec matches.
std::string refspec_destination(std::string_view refspec, std::string_view name);

// Whether the source is exactly 40 hexadecimal digits (either case).
bool is_exact_hash_refspec(std::string_view refspec);

// "+refs/heads/*:refs/remotes/<remote>/*".
std::string default_refspec(std::string_view remote_name);

}  // namespace pull
