/*
 * Decodes and encodes standard padded Base64. The decoder reads the input in quanta of four
 * symbols through a 256-entry table built at compile time, skips line breaks, and accepts "=" only
 * as the last one or two symbols of the final quantum, with nothing but line breaks after it. Each
 * decoding failure names the offset of the byte at fault. The encoder packs every three bytes into
 * 24 bits and writes four symbols, padding a final one or two bytes.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace pull {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The marker cannot clash with a real symbol value, since those run from 0 to 63.
constexpr std::uint8_t invalid = 0xff;

// Every byte maps to the marker except the 64 alphabet characters, which map to their index; "="
// and line breaks are markers too, so the decoder tests for them after a table miss.
constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& t : table) t = invalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto table = decode_table();

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

error corrupt(std::size_t offset) { return error("illegal base64 data at input byte " + std::to_string(offset)); }

}  // namespace

result<std::string> decode_base64(std::string_view src) {
  std::string out;
  // A quarter of the input times three is the exact output for unbroken, unpadded input: 8 symbols
  // give 6 bytes.
  out.reserve(src.size() / 4 * 3);
  std::size_t si = 0;
  for (;;) {
    // One quantum of up to four symbols.
    std::array<std::uint8_t, 4> symbols{};
    std::size_t count = 0;
    bool end = false;
    for (std::size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        // The input ended on a quantum boundary, so all is decoded; empty input gives an empty
        // string.
        if (j == 0) return out;
        // Input that stops inside a quantum lacks its padding.
        return fail(corrupt(si - j));
      }
      const char in = src[si++];
      const std::uint8_t value = table[static_cast<unsigned char>(in)];
      if (value != invalid) {
        symbols[j] = value;
        continue;
      }
      if (is_line_break(in)) {
        // Undoing the loop's increment keeps the break from using a symbol slot.
        --j;
        continue;
      }
      if (in != '=') return fail(corrupt(si - 1));
      // Padding: it may only stand for the third and fourth symbols.
      if (j < 2) return fail(corrupt(si - 1));
      // An "=" in third place needs a second one after it: "QQ=" fails at offset 3, the end, and
      // "QQ=A" at offset 2, the first "=".
      if (j == 2) {
        while (si < src.size() && is_line_break(src[si])) ++si;
        if (si == src.size()) return fail(corrupt(src.size()));
        if (src[si] != '=') return fail(corrupt(si - 1));
        ++si;
      }
      while (si < src.size() && is_line_break(src[si])) ++si;
      // After padding, only line breaks may follow; any further quantum fails at its first byte.
      if (si < src.size()) return fail(corrupt(si));
      // count is the number of real symbols, 2 or 3; the missing ones stay 0 from the array's
      // initialisation.
      count = j;
      end = true;
      break;
    }
    if (!end) count = 4;
    // Four 6-bit symbols make 24 bits; a count of 2 writes only the top 8 bits as a byte, a count
    // of 3 the top 16.
    const std::uint32_t value = (std::uint32_t{symbols[0]} << 18) | (std::uint32_t{symbols[1]} << 12) |
                                (std::uint32_t{symbols[2]} << 6) | std::uint32_t{symbols[3]};
    out.push_back(static_cast<char>(value >> 16));
    if (count >= 3) out.push_back(static_cast<char>(value >> 8));
    if (count == 4) out.push_back(static_cast<char>(value));
    if (end) return out;
  }
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // Four symbols for each started group of three bytes: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The one or two leftover bytes sit at the top of the 24 bits with zeros below; one byte gives
    // two symbols and "==", two bytes give three symbols and "=".
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace pull
