// Resolution of a URL reference (such as a "Location" header) against the
// address it was received for, by the rules of RFC 3986 section 5.2.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull {

// The target address. The reference must read as a URL or a relative
// reference; the parser's reason is the failure otherwise.
result<std::string> resolve_reference(std::string_view base, std::string_view reference);

}  // namespace pull
