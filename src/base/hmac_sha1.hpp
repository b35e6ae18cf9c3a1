// HMAC-SHA1 (RFC 2104).
#pragma once

#include <string>
#include <string_view>

namespace pull {

// The 20-byte keyed digest of the data.
std::string hmac_sha1(std::string_view key, std::string_view data);

}  // namespace pull
