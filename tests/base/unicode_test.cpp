// White space at the ends of a text, by the Unicode White_Space property;
// letters, simple case folding and comparison under it.
#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pull {
namespace {

TEST(TrimSpace, Table) {
  struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {" \t\r\n\v\f../repo.git\r\n", "../repo.git"},
      // U+0085, U+00A0, U+3000, U+2009, U+2028 and U+205F are white space.
      {"\xc2\x85x\xc2\x85", "x"},
      {"\xc2\xa0\xc2\xa0x\xc2\xa0", "x"},
      {"\xe3\x80\x80x y\xe3\x80\x80", "x y"},
      {"\xe2\x80\x89x\xe2\x80\xa8\xe2\x81\x9f", "x"},
      // U+200B is not.
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},
      // A byte that is not UTF-8 is no space and stops the trimming, also
      // when it is the second byte of U+00A0 standing alone.
      {" x\xff", "x\xff"},
      {"\xff x ", "\xff x"},
      {"x \xa0", "x \xa0"},
      {"\xa0 x", "\xa0 x"},
      {"x\xe3\x80", "x\xe3\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_space(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(Utf16Length, Table) {
  struct {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      // Cyrillic: two bytes, one unit each.
      {"\xd0\x96\xd0\xb8", 2},
      // U+20AC: three bytes, one unit; U+1F600: four bytes, two units.
      {"\xe2\x82\xac", 1},
      {"\xf0\x9f\x98\x80", 2},
      // Bytes that are not UTF-8: one each.
      {"a\xff\xfe", 3},
      {"\xe2\x82", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << '"' << c.text << '"';
}

TEST(IsLetter, Table) {
  struct {
    char32_t c;
    bool letter;
  } cases[] = {
      {'a', true}, {'Z', true}, {0x00DF, true},  // ß, Ll
      {0x01C5, true},                            // ǅ, Lt
      {0x02B0, true},                            // ʰ, Lm
      {0x05D0, true},                            // א, Lo
      {0x4E00, true}, {0x9FFF, true},            // inside a first/last range of the database
      {0x20000, true},                           // a letter beyond the basic plane
      {'0', false}, {'_', false}, {'-', false}, {'.', false}, {' ', false}, {0, false},
      {0x0301, false},                           // combining acute accent, Mn
      {0x0660, false},                           // Arabic-Indic digit zero, Nd
      {0x2160, false},                           // Roman numeral one, Nl
      {0xFEFF, false}, {0xD800, false}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_letter(c.c), c.letter) << std::hex << static_cast<unsigned>(c.c);
}

TEST(SimpleFold, Table) {
  struct {
    char32_t c;
    char32_t folded;
  } cases[] = {
      {'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'@', '@'}, {'[', '['},
      {0x00B5, 0x03BC},                    // micro sign to Greek mu
      {0x00C0, 0x00E0}, {0x00D7, 0x00D7},  // À; the multiplication sign between the capitals
      {0x00DF, 0x00DF},                    // ß has only a full folding ("ss")
      {0x1E9E, 0x00DF},                    // ẞ folds simply to ß (status S)
      {0x03A3, 0x03C3}, {0x03C2, 0x03C3}, {0x03C3, 0x03C3},  // Σ, ς, σ
      {0x0100, 0x0101}, {0x0101, 0x0101}, {0x012E, 0x012F}, {0x0130, 0x0130},  // pairs; İ has no simple folding
      {0x0131, 0x0131},                    // dotless ı
      {0x212A, 'k'},                       // Kelvin sign
      {0x1F88, 0x1F80},                    // status S beside a full folding
      {0x0345, 0x03B9},
      {0x10400, 0x10428}, {0x1E900, 0x1E922},  // beyond the basic plane
      {0x10FFFF, 0x10FFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(simple_fold(c.c), c.folded) << std::hex << static_cast<unsigned>(c.c);
}

// A folded code point folds to itself, everywhere in the code space.
TEST(SimpleFold, FoldingIsStable) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (simple_fold(simple_fold(c)) != simple_fold(c)) ADD_FAILURE() << std::hex << static_cast<unsigned>(c);
  }
}

TEST(EqualFold, Table) {
  struct {
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"core", "Core", true},
      {"REMOTE", "remote", true},
      {"url", "URL", true},
      {"url", "urls", false},
      {"url", "ur", false},
      {"a-b", "A-B", true},
      {"[", "{", false},                      // 0x5B and 0x7B differ by 32 but are not letters
      {"stra\xc3\x9f" "e", "STRA\xe1\xba\x9e" "E", true},  // ß and ẞ
      {"stra\xc3\x9f" "e", "STRASSE", false},             // no full folding
      {"\xce\xa3\xce\xb9\xcf\x82", "\xcf\x83\xce\xb9\xcf\x83", true},  // Σις and σισ
      {"\xe2\x84\xaa", "k", true},            // Kelvin sign, three bytes against one
      {"\xc4\xb0", "i", false},               // İ
      {"\xff", "\xff", true},                 // bytes that are not UTF-8 compare exactly
      {"\xff", "\xfe", false},
      {"\xc3", "\xc3\xa9", false},            // a cut sequence is not its complete form
      {"\xef\xbf\xbd", "\xff", false},        // U+FFFD is not an invalid byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_fold(c.a, c.b), c.equal) << '"' << c.a << "\" \"" << c.b << '"';
    EXPECT_EQ(equal_fold(c.b, c.a), c.equal) << '"' << c.b << "\" \"" << c.a << '"';
  }
}

}  // namespace
}  // namespace pull
