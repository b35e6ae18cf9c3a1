// Names a commit's tree may hold, and what the check of one tree listing
// refuses before anything is written from it.
#include "pull/tree_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace pull {
namespace {

// Windows-only refusals are keyed to the platform's path separator: they are expected only where
// the separator is a backslash, and such names are accepted elsewhere.
constexpr bool on_windows = platform::path_separator == '\\';

TEST(TreePaths, NamesRefusedEverywhere) {
  // Refused on every platform: empty and dot names, ".git" in any letter case with trailing dots
  // or spaces, the short form "git~1", stream suffixes after a colon, either separator, and an
  // embedded NUL. The NUL name is built with an explicit length of 3 so the byte survives, since a
  // plain literal would end at it.
  for (const std::string& name : std::initializer_list<std::string>{"", ".", "..", ".git", ".GIT", ".Git", ".git.", ".git..", ".git ", ".git. .", "git~1", "GIT~1", "Git~1.",
        ".git::$INDEX_ALLOCATION", ".GIT::$INDEX_ALLOCATION", ".git:stream", "git~1::$DATA", "a/b", "a\\b",
        std::string("a\0b", 3)}) {
    // The name is streamed so a failure shows which one was wrongly accepted.
    EXPECT_FALSE(is_safe_tree_name(name)) << name;
  }
  // These only resemble the refused names and must stay usable. Examples are ".gitignore",
  // "git~2", ".git~1", "x.git", "..." and a multi-byte UTF-8 name.
  for (const std::string name : {"a.txt", ".gitignore", ".gitmodules", ".git-x", ".gitx", "git", "git~2", "x.git",
                                 "...", "\xC3\xA9t\xC3\xA9", ".git~1"}) {
    EXPECT_TRUE(is_safe_tree_name(name)) << name;
  }
}

TEST(TreePaths, NamesWindowsCannotHold) {
  // Reserved device names (also with an extension or trailing space, in any case), reserved
  // punctuation, control bytes, and a trailing dot or space.
  for (const std::string name : {"con", "CON", "nul.txt", "Aux.tar.gz", "prn ", "com1", "LPT9.log", "a<b", "a>b",
                                 "a:b", "a\"b", "a|b", "a?b", "a*b", "a\x01", "tab\there", "dot.", "blank ",
                                 "CONIN$", "conin$.txt", "Conout$", "CONOUT$.log.gz", "conin$ "}) {
    // Comparing against !on_windows makes each name refused on Windows and accepted everywhere
    // else.
    EXPECT_EQ(is_safe_tree_name(name), !on_windows) << name;
  }
  // These are near misses of the reserved names and are accepted on every platform. For example,
  // "com0" and "com10" fall outside the numbered device names, and "conin" lacks the "$".
  for (const std::string name : {"console", "com0", "com10", "lpt", "nul-x", "auxiliary.txt", "a.b", "conin",
                                 "conin$x", "conout", "xconin$", "conout$$"}) {
    EXPECT_TRUE(is_safe_tree_name(name)) << name;
  }
}

TEST(TreePaths, ForgettingADirectoryForgetsWhatLiesBelowIt) {
  link_free_directories known;
  for (const char* d : {"a", "a/b", "a/b/c", "a.b", "a.b/c", "ab", "b"}) known.insert(d);
  // Forgetting "a/b" also drops "a/b/c" below it, but keeps its parent "a".
  known.forget("a/b");
  for (const char* d : {"a", "a.b", "a.b/c", "ab", "b"}) EXPECT_TRUE(known.contains(d)) << d;
  for (const char* d : {"a/b", "a/b/c"}) EXPECT_FALSE(known.contains(d)) << d;
  // "a.b", "a.b/c" and "ab" begin with "a" but not with "a/", so forgetting "a" must leave them.
  known.forget("a");
  EXPECT_FALSE(known.contains("a"));
  for (const char* d : {"a.b", "a.b/c", "ab", "b"}) EXPECT_TRUE(known.contains(d)) << d;
  // Forgetting a directory that was never inserted changes nothing.
  known.forget("zz");
  EXPECT_TRUE(known.contains("b"));
}

TEST(TreePaths, GitmodulesMustNotBeALink) {
  for (const std::string name : {".gitmodules", ".GITMODULES", ".gitmodules.", "gitmod~1", ".gitmodules::$DATA"}) {
    // Every spelling that names ".gitmodules" is refused as a symbolic link (mode 0120000).
    EXPECT_FALSE(is_safe_tree_entry(name, 0120000)) << name;
    // As a regular file these spellings pass, but the check is waived on Windows, where some of
    // them may be refused by name.
    EXPECT_TRUE(is_safe_tree_entry(name, 0100644) || on_windows) << name;
  }
  EXPECT_TRUE(is_safe_tree_entry(".gitmodules", 0100644));
  // A link under any other name is accepted.
  EXPECT_TRUE(is_safe_tree_entry("link", 0120000));
  // ".git" is refused whatever its mode.
  EXPECT_FALSE(is_safe_tree_entry(".git", 0100644));
}

struct listing_case {
  const char* name;
  std::string directory;
  std::vector<tree_entry> entries;
  std::string failure;  // empty: accepted
};

// Lets gtest print a failing parameter by its case name rather than by raw bytes.
void PrintTo(const listing_case& c, std::ostream* out) { *out << c.name; }

// The checkout root whose length counts toward the system's path limit.
const std::string root = "/work/copy";

// Builds an entry from a mode and a name, leaving its third member value-initialised.
tree_entry entry(std::uint32_t mode, std::string name) { return tree_entry{mode, std::move(name), {}}; }

// A name of so many Cyrillic letters.
std::string cyrillic(std::size_t letters) {
  std::string name;
  // Each letter adds two UTF-8 bytes.
  for (std::size_t i = 0; i < letters; ++i) name += "\xd0\x96";
  return name;
}

class TreeListing : public ::testing::TestWithParam<listing_case> {};

TEST_P(TreeListing, IsAcceptedOrRefusedWithItsText) {
  const listing_case& c = GetParam();
  // The directory is the listing's place inside the tree. Paths in messages are quoted relative to
  // the tree, as "dir/..".
  const status checked = check_tree_listing(root, c.directory, c.entries);
  if (c.failure.empty()) {
    EXPECT_TRUE(checked) << checked.error().message();
  } else {
    // ASSERT stops the test here so error() is never read from a success.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), c.failure);
  }
}

// The longest name that fits below the root and "d/" on this system.
std::string longest_fitting_name() {
  // The name is root + "/d/" + name, so it may use the path limit less root.size() + 3, capped by
  // the name limit. With a hypothetical path limit of 4096, that gives 4096 - 10 - 3 = 4083, then
  // the 255-byte name cap if that is smaller.
  return std::string(std::min<std::size_t>(platform::max_name_length,
                                           platform::max_path_length - root.size() - 3),
                     'n');
}

// In "LinkAndDirectoryOfOneName", "d.txt" sits between the two "d" entries, so the duplicate must
// be found across entries that are not neighbours. In "PathLongerThanTheSystemTakes", root + "/" +
// directory + "/f" is one past the limit: root.size() + 1 + (max - root.size() - 2) + 2 = max + 1.
// "LongestNameThatFits" lands exactly on the limit and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeListing,
    ::testing::Values(
        listing_case{"EveryKnownMode", "",
                     {entry(040000, "d"), entry(0100644, "f"), entry(0100664, "g"), entry(0100755, "x"),
                      entry(0120000, "l"), entry(0160000, "s")},
                     ""},
        listing_case{"UnsafeName", "dir", {entry(0100644, "..")}, "invalid path \"dir/..\" in commit tree"},
        listing_case{"UnknownFileMode", "", {entry(0100777, "tool")}, "malformed mode (0100777)"},
        listing_case{"UnknownLinkMode", "", {entry(0120755, "l")}, "malformed mode (0120755)"},
        listing_case{"LinkAndDirectoryOfOneName", "top", {entry(0120000, "d"), entry(0100644, "d.txt"), entry(040000, "d")},
                     "duplicate path \"top/d\" in commit tree"},
        listing_case{"NameLongerThanTheSystemTakes", "", {entry(0100644, std::string(platform::max_name_length + 1, 'n'))},
                     "path \"" + std::string(platform::max_name_length + 1, 'n') + "\" in commit tree is too long"},
        listing_case{"LongestNameThatFits", "d", {entry(0100644, longest_fitting_name())}, ""},
        // Two bytes of UTF-8 to each Cyrillic letter, one UTF-16 unit on Windows.
        listing_case{"CyrillicNamesCountedAsTheSystemCounts", cyrillic(120), {entry(0100644, cyrillic(120))}, ""},
        listing_case{"CyrillicNameLongerThanTheSystemTakes", "", {entry(0100644, cyrillic(256))},
                     "path \"" + cyrillic(256) + "\" in commit tree is too long"},
        listing_case{"PathLongerThanTheSystemTakes", std::string(platform::max_path_length - root.size() - 2, 'p'),
                     {entry(0100644, "f")},
                     "path \"" + std::string(platform::max_path_length - root.size() - 2, 'p') +
                         "/f\" in commit tree is too long"}),
    [](const ::testing::TestParamInfo<listing_case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pull
