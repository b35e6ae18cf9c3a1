// Reference names by git's rules.
#include "repository/reference_name.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace pull {
namespace {

TEST(ReferenceName, GitsRules) {
  // Refused: empty, "@", an element ending in ".lock" or starting with a dot, "..", "@{", empty
  // elements, a leading or trailing slash, a trailing dot, blanks, control bytes and any of
  // ~^:?*[\. A list of std::string keeps the embedded NUL of the last name, whose length 14 counts
  // it.
  for (const std::string name : {"HEAD", "refs/heads/master", "refs/heads/feature/x-1", "refs/tags/v1.0",
                                 "refs/heads/a.b", "refs/heads/a@b", "refs/heads/\xC3\xA9t\xC3\xA9",
                                 "refs/heads/lock", "refs/heads/x.locked", "refs/heads/{x}"}) {
    EXPECT_TRUE(is_well_formed_reference_name(name)) << name;
  }
  // Accepted: HEAD, nested elements, dots, '@' and braces inside an element, high bytes, and
  // "lock" or ".locked", since only an element ending exactly in ".lock" is refused.
  for (const std::string& name : std::initializer_list<std::string>{"", "@", "refs/heads/master.lock", "refs/heads/a.lock/b", "refs/heads/.hidden", "refs/heads/x/.y",
        "refs/heads/a..b", "refs/heads/../x", "refs/heads/a@{1}", "refs/heads//x", "/refs/heads/x",
        "refs/heads/x/", "refs/heads/x.", "refs/heads/a b", "refs/heads/a~1", "refs/heads/a^", "refs/heads/a:b",
        "refs/heads/a?", "refs/heads/a*", "refs/heads/a[", "refs/heads/a\\b", "refs/heads/\x1b[31mred",
        "refs/heads/a\tb", "refs/heads/a\x7f", std::string("refs/heads/a\0b", 14)}) {
    EXPECT_FALSE(is_well_formed_reference_name(name)) << name;
  }
}

}  // namespace
}  // namespace pull
