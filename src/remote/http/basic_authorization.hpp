// The "Authorization" value of HTTP basic authentication (RFC 7617).
#pragma once

#include <string>
#include <string_view>

namespace pull {

// "Basic " and the Base64 form (RFC 4648, padded) of user ":" password.
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace pull
