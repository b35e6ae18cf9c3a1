#include "pull/name_pattern.hpp"

#include <string>

#include <gtest/gtest.h>

namespace pull {
namespace {

struct match_case {
  std::string pattern;
  std::string name;
  bool matches;
};

TEST(NamePatternTest, Table) {
  const match_case cases[] = {
      // Ordinary characters, letter case counting, the whole name.
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"abc", "abcd", false},
      {"Abc", "abc", false},
      {"", "", true},
      {"", "a", false},
      {"x]", "x]", true},
      // "*": any run, never a backslash.
      {"*", "", true},
      {"*", "anything.txt", true},
      {"**", "x", true},
      {"a*", "a", true},
      {"*.c", "main.c", true},
      {"*.c", "main.h", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXcYb", false},
      {"*", "a\\b", false},
      {"a*b", "a\\b", false},
      {"*[a\\]*", "a\\", true},
      // "?": one character, never a backslash; a character is a code point.
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "\\", false},
      {"?", "\xc3\xa9", true},
      {"??", "\xc3\xa9", false},
      {"?", "\xff", true},
      // A backslash is an ordinary character, never an escape.
      {"a\\b", "a\\b", true},
      {"\\*", "*", false},
      {"\\*", "\\x", true},
      {"\\?", "?", false},
      // Classes, ranges and negation.
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[a-cx-z]", "y", true},
      {"[^a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[^a]", "\\", true},
      {"[!a]", "!", true},
      {"[!a]", "b", false},
      {"[c-a]", "b", false},
      {"[\\]", "\\", true},
      {"[[]", "[", true},
      {"[*]", "x", false},
      {"[\xc3\xa9-\xc3\xab]", "\xc3\xaa", true},
      {"x[0-9][0-9]", "x42", true},
      // Malformed patterns match nothing, not even their own text.
      {"[abc", "a", false},
      {"[abc", "[abc", false},
      {"[]a]", "]", false},
      {"[]a]", "a", false},
      {"[]", "[]", false},
      {"[^]", "x", false},
      {"[-a]", "-", false},
      {"[a-]", "a", false},
      {"[a-c-e]", "d", false},
      {"[a-", "a", false},
      {"*[", "x[", false},
      // A byte outside UTF-8 is a character equal only to itself.
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      {"\xff", "\xef\xbf\xbd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_pattern(c.pattern).matches(c.name), c.matches) << c.pattern << " against " << c.name;
  }
}

TEST(NamePatternTest, KeepsItsText) { EXPECT_EQ(name_pattern("[a-").text(), "[a-"); }

// A backtracking matcher would take time exponential in the number of "*";
// these finish at once.
TEST(NamePatternTest, ManyRunsAgainstALongName) {
  const std::string many_a(100000, 'a');
  const name_pattern hostile("a*a*a*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(hostile.matches(many_a));
  EXPECT_TRUE(hostile.matches(many_a + "b"));
  EXPECT_FALSE(name_pattern(std::string(200, '*') + "b").matches(many_a));
}

}  // namespace
}  // namespace pull
