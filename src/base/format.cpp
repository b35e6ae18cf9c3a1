/*
 * Formats text with a small printf-like pattern and quotes strings with escapes. format walks the
 * pattern once and uses one argument, in order, for each verb it knows; plain_text turns any
 * argument into text, and quote and code_point_text give the escaped and "U+" forms that %q and
 * %#U print. An unknown verb, or a verb with no argument left, is copied through as it stands.
 */
#include "base/format.hpp"

#include "base/unicode.hpp"

namespace pull {

namespace {

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

// Digits are stored lowest first and then written in reverse, with zeros up to min_digits: 0x1F
// with 4 gives "001f". Eight places hold any 32-bit value.
void append_hex(std::string& out, std::uint32_t value, int min_digits, const char* digits) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0 || n < min_digits);
  while (n > 0) out.push_back(buf[--n]);
}

// Views are copied as they are, integers written in decimal and code points as UTF-8; every other
// kind goes to list_text.
std::string plain_text(const format_arg& arg) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(v);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, code_point>) {
          std::string s;
          append_utf8(s, v.value);
          return s;
        } else {
          return list_text(v);
        }
      },
      arg.value());
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto r = decode_utf8(text);
    // A width-one replacement character stands for an undecodable byte, which is printed as its
    // hex (byte 0xff as \xff); a real U+FFFD takes three bytes in UTF-8 and is not caught here.
    if (r.width == 1 && r.value == replacement_character) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(text[0]), 2, lower_digits);
    } else if (r.value == '"' || r.value == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r.value));
    } else if (is_printable(r.value)) {
      // Printable characters are copied in their original bytes.
      out.append(text.substr(0, r.width));
    } else {
      switch (r.value) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // Control characters and DEL get two hex digits (value 1 gives \x01); other unprintable
          // values get four, or eight above U+FFFF.
          if (r.value < ' ' || r.value == 0x7F) {
            out += "\\x";
            append_hex(out, r.value, 2, lower_digits);
          } else if (r.value < 0x10000) {
            out += "\\u";
            append_hex(out, r.value, 4, lower_digits);
          } else {
            out += "\\U";
            append_hex(out, r.value, 8, lower_digits);
          }
      }
    }
    text.remove_prefix(r.width);
  }
  out.push_back('"');
  return out;
}

// At least four uppercase digits: 0x41 gives "U+0041", followed by the quoted character when it is
// a valid code point that is_printable accepts.
std::string code_point_text(char32_t c) {
  std::string out = "U+";
  append_hex(out, c, 4, upper_digits);
  if (c <= 0x10FFFF && is_printable(c)) {
    out += " '";
    append_utf8(out, c);
    out += "'";
  }
  return out;
}

// Items are joined by single spaces inside brackets; no items give "[]".
std::string list_text(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

std::string format(std::string_view pattern, std::initializer_list<format_arg> args) {
  std::string out;
  const format_arg* next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A "%" that ends the pattern is copied as it is.
    if (c != '%' || i + 1 == pattern.size()) {
      out.push_back(c);
      continue;
    }
    std::string_view rest = pattern.substr(i + 1);
    if (rest[0] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // "%#U" takes three characters: 2 are skipped below and the loop skips the third.
    const bool unicode = rest.starts_with("#U");
    const char verb = unicode ? 'U' : rest[0];
    // Only the "%" is copied here; the next character follows as plain text, so format("%d%d",
    // {7}) gives "7%d".
    if ((!unicode && verb != 's' && verb != 'd' && verb != 'q' && verb != 'v') || next == args.end()) {
      out.push_back(c);
      continue;
    }
    const format_arg& arg = *next++;
    i += unicode ? 2 : 1;
    // %s, %d and %v all print plain_text alike, so the verb does not check the argument's kind.
    if (verb == 'q') {
      out += quote(plain_text(arg));
    } else if (unicode) {
      // %#U given something other than a code point falls back to its plain text.
      const auto* cp = std::get_if<code_point>(&arg.value());
      out += cp ? code_point_text(cp->value) : plain_text(arg);
    } else {
      out += plain_text(arg);
    }
  }
  return out;
}

}  // namespace pull
