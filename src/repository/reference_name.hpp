// The rules that git's reference names follow.
#pragma once

#include <string_view>

namespace pull {

// True when the name follows git's rules for reference names, a name of one
// element such as "HEAD" included: not empty and not "@"; no control
// character, blank, "~", "^", ":", "?", "*", "[" or "\"; no "..", "@{" or
// "//"; no element that begins with "." or ends with ".lock"; neither a
// leading or trailing "/" nor a trailing ".".
bool is_well_formed_reference_name(std::string_view name);

}  // namespace pull
