// What the command prints after a pull: the description of HEAD's commit,
// over a repository made by git.
#include "cmd/pull/head_commit.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::run;
using testing::temp_dir;
using testing::write_file;

TEST(HeadCommit, DescribesTheCommitHeadNamesThroughItsBranch) {
  temp_dir dir;
  git(dir.path(), {"init", "-q", "wc"});
  write_file(dir / "wc/file.txt", "content\n");
  git(dir / "wc", {"add", "."});
  ASSERT_EQ(run({"env", "GIT_AUTHOR_DATE=1735732800 -0230", "GIT_AUTHOR_NAME=Ada Lovelace",
                 "GIT_AUTHOR_EMAIL=ada@example.com", "git", "commit", "-q", "-m", "Subject line\n\nBody text."},
                dir / "wc")
                .exit_status,
            0);
  git(dir / "wc", {"gc", "-q"});
  std::string hash = git(dir / "wc", {"rev-parse", "HEAD"});
  hash.pop_back();

  auto repo = open_repository(dir / "wc", open_options{});
  ASSERT_TRUE(repo) << repo.error().message();
  auto text = describe_head_commit(*repo);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "commit " + hash +
                       "\nAuthor: Ada Lovelace <ada@example.com>\nDate:   Wed Jan 01 09:30:00 2025 -0230\n\n"
                       "    Subject line\n\n    Body text.\n\n");
}

TEST(HeadCommit, FailuresOfTheLastSteps) {
  temp_dir dir;
  git(dir.path(), {"init", "-q", "wc"});
  auto repo = open_repository(dir / "wc", open_options{});
  ASSERT_TRUE(repo);
  auto unborn = describe_head_commit(*repo);
  ASSERT_FALSE(unborn);
  EXPECT_EQ(unborn.error().message(), "reference not found");

  write_file(dir / "wc/.git/HEAD", std::string(40, 'a') + "\n");
  auto missing = describe_head_commit(*repo);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "object not found");
}

}  // namespace
}  // namespace pull
