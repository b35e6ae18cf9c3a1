// Base64 in the standard alphabet with "=" padding (RFC 4648).
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull {

// Decodes padded standard Base64. Line feeds and carriage returns are
// skipped. A failure reads "illegal base64 data at input byte N", N being the
// offset of the first byte that cannot stand where it is.
result<std::string> decode_base64(std::string_view text);

// Encodes in the standard alphabet with padding.
std::string encode_base64(std::string_view bytes);

}  // namespace pull
