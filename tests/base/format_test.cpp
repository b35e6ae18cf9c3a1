// Message formatting: %q quoting, %#U code points, %v lists and the
// placeholders of format().
#include "base/format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pull {
namespace {

TEST(Quote, Table) {
  struct {
    std::string text;
    const char* quoted;
  } cases[] = {
      {"", R"("")"},
      {"refs/heads/master", R"("refs/heads/master")"},
      {R"(say "hi" \ there)", R"("say \"hi\" \\ there")"},
      {"a\nb\tc", R"("a\nb\tc")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      // Bytes that are not UTF-8, each on its own: a stray byte, a cut
      // sequence, an overlong form and a surrogate.
      {"a\xff" "b", R"("a\xffb")"},
      {"\xc3", R"("\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      // U+00A0 and U+0085 are not printable; é, 日本 and U+FFFD written as such are.
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\x85", R"("\u0085")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      // Private use, a format character and a tag character.
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.text), c.quoted) << c.quoted;
}

// A printable code point is followed by the character itself in single quotes. Controls, U+00A0,
// U+10FFFF and a value beyond the code point range show only the number.
TEST(CodePointText, Table) {
  struct {
    char32_t c;
    const char* text;
  } cases[] = {
      {U'_', "U+005F '_'"},
      {U' ', "U+0020 ' '"},
      {0, "U+0000"},
      {0x7F, "U+007F"},
      {0xA0, "U+00A0"},
      {0xE9, "U+00E9 '\xc3\xa9'"},
      {0x1F600, "U+1F600 '\xf0\x9f\x98\x80'"},
      {0x10FFFF, "U+10FFFF"},
      {0x110000, "U+110000"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_point_text(c.c), c.text) << c.text;
}

TEST(ListText, ItemsInBracketsSeparatedByBlanks) {
  EXPECT_EQ(list_text(std::vector<std::string>{}), "[]");
  EXPECT_EQ(list_text(std::vector<std::string>{"one"}), "[one]");
  // Items are joined by one blank with no quoting, so "b c" reads as two items, and an empty last
  // item leaves a blank before "]".
  EXPECT_EQ(list_text(std::vector<std::string>{"a", "b c", ""}), "[a b c ]");
}

TEST(Format, Placeholders) {
  const std::vector<std::string> list{"refs/heads/*", "HEAD"};
  const error failure("repository does not exist");
  EXPECT_EQ(format("git pull origin"), "git pull origin");
  EXPECT_EQ(format("Usage: %s %s", {"pull", "<path>"}), "Usage: pull <path>");
  EXPECT_EQ(format("error: %s", {failure}), "error: repository does not exist");
  // %d takes a negative value as well as the largest unsigned 64-bit value.
  EXPECT_EQ(format("%d objects, %d left, %d max", {42, -7, 18446744073709551615ull}),
            "42 objects, -7 left, 18446744073709551615 max");
  EXPECT_EQ(format("bad name %q", {"a\"b\n"}), R"(bad name "a\"b\n")");
  // %v prints a list the way list_text does and a plain value as its text.
  EXPECT_EQ(format("wants %v", {list}), "wants [refs/heads/* HEAD]");
  EXPECT_EQ(format("%v", {7}), "7");
  // %#U gives the form of code_point_text, so U+000A shows no quoted character.
  EXPECT_EQ(format("char %#U in key", {code_point{U'A'}}), "char U+0041 'A' in key");
  EXPECT_EQ(format("char %#U", {code_point{0x0A}}), "char U+000A");
  // %% gives one % and uses no argument; in "%s%%%s" the two %s take "a" and "b" in order.
  EXPECT_EQ(format("100%% done"), "100% done");
  EXPECT_EQ(format("%s%%%s", {"a", "b"}), "a%b");
}

TEST(Format, PercentInsideAnArgumentIsLeftAlone) {
  // Arguments are inserted as they are and never scanned for placeholders, so the %s, %d and %%
  // inside the path stay literal.
  EXPECT_EQ(format("open %s: %s", {"/tmp/50%s%d%%", "No such file or directory"}),
            "open /tmp/50%s%d%%: No such file or directory");
  EXPECT_EQ(format("%q", {"%s"}), R"("%s")");
}

TEST(Format, PlaceholderWithoutArgumentStays) {
  // A placeholder with no argument left is copied as it stands, and so is a lone % at the end of
  // the text.
  EXPECT_EQ(format("%s and %s", {"one"}), "one and %s");
  EXPECT_EQ(format("ends in %"), "ends in %");
  EXPECT_EQ(format("%#U"), "%#U");
}

}  // namespace
}  // namespace pull
