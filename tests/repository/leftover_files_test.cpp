// What a killed run left in the repository directory goes; everything else,
// whatever its name, stays.
#include "repository/leftover_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::path_exists;
using testing::temp_dir;
using testing::write_file;

// The left names are the two shapes a run leaves: "tmp_pack_" or "tmp_idx_" followed by digits
// alone in objects/pack, and a dot, a name, ".tmp" and digits at the top or at any depth under
// refs. Each kept name misses by one thing: letters after the prefix, nothing after it, no leading
// dot, an empty name, no digits, or a place outside those searched.
TEST(LeftoverFilesTest, TheTemporaryFilesOfRunsGoAndNothingElse) {
  temp_dir dir;
  const std::vector<std::string> left{
      "objects/pack/tmp_pack_123", "objects/pack/tmp_idx_4294967295", ".index.tmp17", ".HEAD.tmp1",
      ".pull-in-progress.tmp99", "refs/heads/.master.tmp5", "refs/remotes/origin/deep/.x.tmp0"};
  const std::vector<std::string> kept{
      "objects/pack/tmp_pack_abc123", "objects/pack/pack-1.pack", "objects/pack/tmp_pack_", "index",
      "index.tmp5",                   "pull-in-progress",          "refs/heads/feature.tmp123", "refs/heads/.tmp5",
      "refs/heads/.x.tmp",            "objects/12/.a.tmp1",        "modules/m/.index.tmp3"};
  for (const auto& name : left) write_file(dir / name, "x");
  for (const auto& name : kept) write_file(dir / name, "x");
  // ASSERT, not EXPECT: if the sweep reports failure, the checks of what is gone and what stays
  // would prove nothing.
  ASSERT_TRUE(remove_leftover_files(rooted_file_space(dir.path())));
  for (const auto& name : left) EXPECT_FALSE(path_exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(path_exists(dir / name)) << name;
}

// A fresh temp directory has neither objects/pack nor refs, and the sweep must count their absence
// as nothing to remove rather than as a failure.
TEST(LeftoverFilesTest, AStoreWithoutPackOrReferenceDirectoriesHasNone) {
  temp_dir dir;
  EXPECT_TRUE(remove_leftover_files(rooted_file_space(dir.path())));
}

}  // namespace
}  // namespace pull
