// One run at a time: a second lock is refused while the first is held; a
// lock file that nobody holds (a killed run's) is taken over; the file goes
// with the lock.
#include "repository/run_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::path_exists;
using testing::temp_dir;
using testing::write_file;

TEST(RunLockTest, ASecondRunIsRefusedWhileTheFirstHoldsIt) {
  temp_dir dir;
  const rooted_file_space files(dir.path());
  {
    auto first = run_lock::take(files);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(path_exists(dir / "pull.lock"));
    // Another process: the lock of an open file is the process's own.
    const pid_t child = ::fork();
    if (child == 0) {
      auto second = run_lock::take(rooted_file_space(dir.path()));
      const bool refused = !second && second.error().message() == "another pull is running in this repository (" +
                                                                      dir.path() + "/pull.lock is locked)";
      ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_FALSE(path_exists(dir / "pull.lock"));
}

TEST(RunLockTest, AFileThatNobodyHoldsIsTakenOver) {
  temp_dir dir;
  write_file(dir / "pull.lock", "");
  {
    auto taken = run_lock::take(rooted_file_space(dir.path()));
    ASSERT_TRUE(taken) << taken.error().message();
  }
  EXPECT_FALSE(path_exists(dir / "pull.lock"));
}

}  // namespace
}  // namespace pull
