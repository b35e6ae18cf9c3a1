/*
 * Converts between bytes and hexadecimal text: to_hex writes two digits per byte, and
 * hash_from_hex reads digit pairs through hex_digit_value into an object hash, which in turn shows
 * itself with to_hex.
 */
#include "base/hex.hpp"

namespace pull {

namespace {
constexpr char digits[] = "0123456789abcdef";
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high nibble comes first: the byte 0xa5 gives "a" then "5".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

object_hash hash_from_hex(std::string_view text) {
  object_hash h;
  // Stops after 20 bytes or when fewer than two characters remain; "abc" fills only byte 0, with
  // 0xab.
  for (std::size_t i = 0; i < object_hash::size && 2 * i + 1 < text.size(); ++i) {
    int hi = hex_digit_value(text[2 * i]);
    int lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) break;
    h.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return h;
}

bool object_hash::is_zero() const {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::string object_hash::hex() const { return to_hex(bytes); }

}  // namespace pull
