// UTF-8 decoding and the character classes the program needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pull {

inline constexpr char32_t replacement_character = 0xFFFD;

struct decoded_rune {
  char32_t value;     // replacement_character for an invalid sequence
  std::size_t width;  // bytes taken; 1 for an invalid sequence, 0 at the end
};

// Decodes the first character of the text. An invalid or incomplete sequence
// (overlong forms and surrogates included) gives the replacement character
// with a width of one byte.
decoded_rune decode_utf8(std::string_view text);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t c);

// The length of a UTF-8 text in UTF-16 code units: two for a character
// above U+FFFF, one for every other, and one for each byte of an invalid
// sequence (each a U+FFFD).
std::size_t utf16_length(std::string_view text);

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool is_printable(char32_t c);

// Letters: general categories Lu, Ll, Lt, Lm and Lo.
bool is_letter(char32_t c);

// The simple case folding of a code point (CaseFolding.txt statuses C and
// S); a code point without one folds to itself.
char32_t simple_fold(char32_t c);

// True when two UTF-8 texts are equal character by character under simple
// case folding. Bytes that are not UTF-8 compare exactly.
bool equal_fold(std::string_view a, std::string_view b);

// The Unicode White_Space property.
bool is_space(char32_t c);

// The text without white space (is_space) at either end.
std::string_view trim_space(std::string_view text);

}  // namespace pull
