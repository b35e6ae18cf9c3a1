// Control characters in shown text.
#include "base/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pull {
namespace {

TEST(TerminalText, EscapesWhatATerminalActsOn) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text\twith tab\nand line feed", "plain text\twith tab\nand line feed"},
      {"\x1b[2J\x1b[Hcommit 0000", "\\x1b[2J\\x1b[Hcommit 0000"},
      {"\x1b]8;;http://x\x07link\x1b]8;;\x07", "\\x1b]8;;http://x\\x07link\\x1b]8;;\\x07"},
      {std::string("a\0b\rc\x7f", 6), "a\\x00b\\x0dc\\x7f"},
      {"\x01\x1f", "\\x01\\x1f"},
      // A carriage return right before a line feed is a line end; alone, at
      // the end or doubled it is shown.
      {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"a\rb\r", "a\\x0db\\x0d"},
      {"a\r\r\n", "a\\x0d\r\n"},
      // C1 controls as UTF-8: U+0080, U+009B (CSI), U+009F.
      {"\xC2\x80 \xC2\x9B" "31m \xC2\x9F", "\\u0080 \\u009b31m \\u009f"},
      // Other characters, and bytes that are not UTF-8, stay.
      {"\xC2\xA0 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC2\xA0 \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\x9B" "31m \x85 \xFF \xC2", "\x9B" "31m \x85 \xFF \xC2"},
      {"\xE0\xC2\x85", "\xE0\\u0085"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_text(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace pull
