// Leaves of a commit's tree looked up by path, in path order and out of it.
#include "pull/tree_side.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "repository/git_mode.hpp"
#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::temp_dir;
using testing::write_file;
using testing::trim;

TEST(TreeLookupTest, LeavesInAnyOrderAreThoseGitNames) {
  temp_dir dir;
  const std::string wc = dir / "wc";
  git(dir.path(), {"init", "-q", "wc"});
  // The names "d", "d.x" and "d0" sort around each other in tree order, which tests the lookup's
  // ordering.
  for (const char* name : {"a", "d/b", "d/e/c", "d/e/f", "d.x", "d0/g", "z"}) write_file(wc + "/" + name, name);
  git(wc, {"add", "."});
  // Sets only the index's executable bit, so the committed leaf carries the executable mode.
  git(wc, {"update-index", "--chmod=+x", "d/e/f"});
  git(wc, {"commit", "-q", "-m", "one"});
  object_store objects{rooted_file_space(wc + "/.git")};
  const auto rev = [&](const std::string& name) { return testing::hash_of(trim(git(wc, {"rev-parse", name}))); };

  struct lookup_case {
    std::string path;
    std::uint32_t mode;  // 0: no leaf there
  };
  // Cases include paths through a file ("a/b", "d/b/c"), directories ("d", "d/e"), which are not
  // leaves, and absent names.
  std::vector<lookup_case> cases = {
      {"a", git_mode::regular},  {"a/b", 0},           {"d", 0},
      {"d.x", git_mode::regular}, {"d/b", git_mode::regular}, {"d/b/c", 0},
      {"d/c", 0},                {"d/e", 0},           {"d/e/c", git_mode::regular},
      {"d/e/f", git_mode::executable}, {"d/e/g", 0},   {"d0/g", git_mode::regular},
      {"d0/h/i", 0},             {"e/f", 0},           {"z", git_mode::regular},
  };
  std::ranges::sort(cases, {}, &lookup_case::path);
  // The same lookup is driven forward and then, after reversing, backward through path order.
  for (const bool reversed : {false, true}) {
    tree_reading reading;
    // A fresh reading and lookup each pass, so the backward pass gains nothing from the forward
    // one.
    tree_lookup lookup(objects, reading, rev("HEAD^{tree}"));
    if (reversed) std::ranges::reverse(cases);
    for (const lookup_case& c : cases) {
      auto leaf = lookup.leaf_at(c.path);
      // An absent path is still success, holding an empty optional; only a read failure is an
      // error.
      ASSERT_TRUE(leaf) << c.path << ": " << leaf.error().message();
      if (c.mode == 0) {
        EXPECT_FALSE(leaf->has_value()) << c.path;
        continue;
      }
      ASSERT_TRUE(leaf->has_value()) << c.path;
      EXPECT_EQ((*leaf)->hash, rev("HEAD:" + c.path)) << c.path;
      EXPECT_EQ((*leaf)->mode, c.mode) << c.path;
    }
  }

  tree_reading reading;
  // No object in the store has this hash, so the first leaf_at reports the failure.
  tree_lookup missing(objects, reading, testing::hash_of("0123456789abcdef0123456789abcdef01234567"));
  auto none = missing.leaf_at("a");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "directory not found");
}

}  // namespace
}  // namespace pull
