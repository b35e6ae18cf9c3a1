/*
 * Decodes and encodes UTF-8 one code point at a time, and answers character-class and case-folding
 * questions by binary search over the sorted generated tables. decode_utf8 underlies the text
 * walkers below: utf16_length, equal_fold and trim_space step through a text by each decoded
 * width, which is at least one byte for non-empty input, so their loops always end. A width-one
 * replacement character marks a single byte that is not UTF-8.
 */
#include "base/unicode.hpp"

#include <algorithm>
#include <cstdint>

#include "base/unicode_tables.hpp"

namespace pull {

decoded_rune decode_utf8(std::string_view text) {
  if (text.empty()) return {replacement_character, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const decoded_rune invalid{replacement_character, 1};
  std::size_t width;
  char32_t value;
  char32_t minimum;
  // Lead bytes C0, C1 and F5 to FF never start a sequence; the minimum below still rejects
  // overlong three- and four-byte forms, e.g. E0 80 80 decodes to 0, below 0x800.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return invalid;
  }
  if (text.size() < width) return invalid;
  for (std::size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return invalid;
    // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, width 2.
    value = value << 6 | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
  return {value, width};
}

void append_utf8(std::string& out, char32_t c) {
  // Out-of-range values and surrogates become U+FFFD, so the output is always valid UTF-8; e.g.
  // U+20AC gives E2 82 AC.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement_character;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// The entry of a table sorted by `first` whose span may hold the code point:
// the last one that starts at or before it, or nothing.
template <typename Entry>
const Entry* entry_before(const Entry* table, std::size_t size, char32_t c) {
  const Entry* end = table + size;
  // upper_bound finds the first entry starting after c, so the one before it is the last starting
  // at or before c; nullptr when c precedes every entry.
  const Entry* it = std::upper_bound(table, end, c, [](char32_t v, const Entry& e) { return v < e.first; });
  return it == table ? nullptr : it - 1;
}

bool in_ranges(const unicode_tables::code_point_range* table, std::size_t size, char32_t c) {
  const auto* range = entry_before(table, size, c);
  return range != nullptr && c <= range->last;
}

}  // namespace

bool is_printable(char32_t c) { return in_ranges(unicode_tables::printable, unicode_tables::printable_size, c); }

bool is_letter(char32_t c) { return in_ranges(unicode_tables::letter, unicode_tables::letter_size, c); }

char32_t simple_fold(char32_t c) {
  const auto* run = entry_before(unicode_tables::simple_fold, unicode_tables::simple_fold_size, c);
  // Inside a run only every stride-th code point folds: with first 0x100 and stride 2, 0x101
  // leaves a remainder of 1 and folds to itself.
  if (run == nullptr || c > run->last || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  while (!text.empty()) {
    const decoded_rune r = decode_utf8(text);
    // An undecodable byte decodes to U+FFFD, below 0x10000, so it counts one unit.
    units += r.value > 0xFFFF ? 2 : 1;
    text.remove_prefix(r.width);
  }
  return units;
}

bool equal_fold(std::string_view a, std::string_view b) {
  // Only a width-one result is an undecodable byte; a correctly encoded U+FFFD takes three bytes
  // and is folded like any other character.
  const auto invalid = [](const decoded_rune& r) { return r.value == replacement_character && r.width == 1; };
  while (!a.empty() && !b.empty()) {
    const decoded_rune x = decode_utf8(a);
    const decoded_rune y = decode_utf8(b);
    if (invalid(x) || invalid(y)) {
      // An undecodable byte matches only another undecodable byte with the same value.
      if (!invalid(x) || !invalid(y) || a.front() != b.front()) return false;
    } else if (simple_fold(x.value) != simple_fold(y.value)) {
      return false;
    }
    a.remove_prefix(x.width);
    b.remove_prefix(y.width);
  }
  // A prefix equal under folding is not enough: both texts must run out together.
  return a.empty() && b.empty();
}

bool is_space(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_space(std::string_view text) {
  while (!text.empty()) {
    auto r = decode_utf8(text);
    // An undecodable byte is never space, so trimming stops at it.
    if (r.width == 1 && r.value == replacement_character) break;
    if (!is_space(r.value)) break;
    text.remove_prefix(r.width);
  }
  while (!text.empty()) {
    // Find the start of the last character: at most four bytes back.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto r = decode_utf8(text.substr(start));
    // If the decode does not reach the end (a stray continuation byte or a broken sequence),
    // trimming stops; e.g. a trailing C2 A0 backs up one byte to C2, decodes U+00A0 of width 2 and
    // is removed.
    if (r.width != text.size() - start || !is_space(r.value)) break;
    text.remove_suffix(r.width);
  }
  return text;
}

}  // namespace pull
