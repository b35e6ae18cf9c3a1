// Hexadecimal text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/object_hash.hpp"

namespace pull {

// Lowercase hexadecimal digits of the bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Decodes digit pairs (either case) from the start of the text up to the first
// non-digit or a last digit left without a partner; at most 20 bytes fill the
// hash from its first byte and the rest stay zero. Never fails: text that does
// not begin with a digit pair gives the zero hash.
object_hash hash_from_hex(std::string_view text);

// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);

}  // namespace pull
