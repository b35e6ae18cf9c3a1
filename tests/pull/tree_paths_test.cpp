// Names a commit's tree may hold.
#include "pull/tree_paths.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/file_system.hpp"

namespace pull {
namespace {

constexpr bool on_windows = platform::path_separator == '\\';

TEST(TreePaths, NamesRefusedEverywhere) {
  for (const std::string& name : std::initializer_list<std::string>{"", ".", "..", ".git", ".GIT", ".Git", ".git.", ".git..", ".git ", ".git. .", "git~1", "GIT~1", "Git~1.",
        ".git::$INDEX_ALLOCATION", ".GIT::$INDEX_ALLOCATION", ".git:stream", "git~1::$DATA", "a/b", "a\\b",
        std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_tree_name(name)) << name;
  }
  for (const std::string name : {"a.txt", ".gitignore", ".gitmodules", ".git-x", ".gitx", "git", "git~2", "x.git",
                                 "...", "\xC3\xA9t\xC3\xA9", ".git~1"}) {
    EXPECT_TRUE(is_safe_tree_name(name)) << name;
  }
}

TEST(TreePaths, NamesWindowsCannotHold) {
  for (const std::string name : {"con", "CON", "nul.txt", "Aux.tar.gz", "prn ", "com1", "LPT9.log", "a<b", "a>b",
                                 "a:b", "a\"b", "a|b", "a?b", "a*b", "a\x01", "tab\there", "dot.", "blank "}) {
    EXPECT_EQ(is_safe_tree_name(name), !on_windows) << name;
  }
  for (const std::string name : {"console", "com0", "com10", "lpt", "nul-x", "auxiliary.txt", "a.b"}) {
    EXPECT_TRUE(is_safe_tree_name(name)) << name;
  }
}

TEST(TreePaths, GitmodulesMustNotBeALink) {
  for (const std::string name : {".gitmodules", ".GITMODULES", ".gitmodules.", "gitmod~1", ".gitmodules::$DATA"}) {
    EXPECT_FALSE(is_safe_tree_entry(name, 0120000)) << name;
    EXPECT_TRUE(is_safe_tree_entry(name, 0100644) || on_windows) << name;
  }
  EXPECT_TRUE(is_safe_tree_entry(".gitmodules", 0100644));
  EXPECT_TRUE(is_safe_tree_entry("link", 0120000));
  EXPECT_FALSE(is_safe_tree_entry(".git", 0100644));
}

}  // namespace
}  // namespace pull
