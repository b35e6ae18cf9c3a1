// White space at the ends of a text, by the Unicode White_Space property.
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

}  // namespace
}  // namespace pull
