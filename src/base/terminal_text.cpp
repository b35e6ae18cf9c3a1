#include "base/terminal_text.hpp"

namespace pull {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A carriage return before a line feed ends the line with it.
    const bool line_end = byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && !line_end) || byte == 0x7F) {
      out += {'\\', 'x', hex_digits[byte >> 4], hex_digits[byte & 15]};
      continue;
    }
    // 0xC2 never continues a sequence, so "C2 80" to "C2 9F" is always the
    // whole UTF-8 form of a C1 control.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += {'\\', 'u', '0', '0', hex_digits[next >> 4], hex_digits[next & 15]};
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace pull
