// File-name patterns: matching one name, and the paths a pattern finds on
// disk.
#include "remote/ssh/path_glob.hpp"

#include <gtest/gtest.h>

#include "platform/file_system.hpp"
#include "support/test_support.hpp"

namespace pull::ssh {
namespace {

using testing::temp_dir;
using testing::write_file;

TEST(PathGlob, MatchTable) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"", "", true},
      {"*", "", true},
      {"*", "any name", true},
      {"*", "a/b", false},
      {"a*/b", "abc/b", true},
      {"a*/b", "a/c/b", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "/", false},
      {"*.conf", "b.conf", true},
      {"*.conf", "b.conf.old", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "bx", false},
      {"[ab-]", "-", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"[\\]]", "]", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
  };
  for (const auto& c : cases) {
    auto matched = match_path_element(c.pattern, c.name);
    if (std::string_view(c.pattern) == "[ab-]") {
      ASSERT_FALSE(matched);
      EXPECT_EQ(matched.error().message(), "syntax error in pattern");
      continue;
    }
    ASSERT_TRUE(matched) << c.pattern;
    EXPECT_EQ(*matched, c.matches) << c.pattern << " " << c.name;
  }
  for (const char* bad : {"[", "[]", "[a-", "a\\"}) {
    auto matched = match_path_element(bad, "a");
    ASSERT_FALSE(matched) << bad;
    EXPECT_EQ(matched.error().message(), "syntax error in pattern");
  }
}

// Each "*" tried at every length in turn would take some 10^20 steps here.
TEST(PathGlob, ManyStarsAgainstALongName) {
  std::string pattern;
  for (int i = 0; i < 20; ++i) pattern += "*a";
  const std::string name(100, 'a');
  EXPECT_EQ(match_path_element(pattern + "*b", name).value(), false);
  EXPECT_EQ(match_path_element(pattern + "*", name).value(), true);
}

TEST(PathGlob, PathsInByteOrderThroughDirectories) {
  temp_dir dir;
  for (const char* file : {"conf.d/b.conf", "conf.d/a.conf", "conf.d/c.txt", "other/a.conf", "conf.d/sub/d.conf"}) {
    const std::string path = dir / file;
    ASSERT_TRUE(platform::make_directories(path.substr(0, path.rfind('/'))));
    write_file(path, "");
  }
  EXPECT_EQ(glob_paths(dir / "conf.d/*.conf").value(),
            (std::vector<std::string>{dir / "conf.d/a.conf", dir / "conf.d/b.conf"}));
  EXPECT_EQ(glob_paths(dir / "*/a.conf").value(), (std::vector<std::string>{dir / "conf.d/a.conf", dir / "other/a.conf"}));
  EXPECT_EQ(glob_paths(dir / "c*/s*/*").value(), (std::vector<std::string>{dir / "conf.d/sub/d.conf"}));
  EXPECT_EQ(glob_paths(dir / "other/a.conf").value(), (std::vector<std::string>{dir / "other/a.conf"}));
  EXPECT_TRUE(glob_paths(dir / "missing").value().empty());
  EXPECT_FALSE(glob_paths(dir / "conf.d/["));
}

}  // namespace
}  // namespace pull::ssh
