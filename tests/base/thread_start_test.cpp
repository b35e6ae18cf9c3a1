// Starting a thread: the function runs; a thread the system refuses is a
// failure value.
#include "base/thread_start.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace pull {
namespace {

TEST(StartThread, RunsTheFunction) {
  int ran = 0;
  auto started = start_thread("test worker", [&] { ran = 1; });
  ASSERT_TRUE(started) << started.error().message();
  started->join();
  EXPECT_EQ(ran, 1);
}

// In a child process whose address space has no room for another thread's
// stack.
TEST(StartThread, AThreadTheSystemRefusesIsAFailure) {
  if (testing::built_with_address_sanitizer()) GTEST_SKIP() << "the sanitizer's own reservations need the address space";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    auto started = start_thread("test worker", [] {});
    if (started) {
      started->join();
      ::_exit(3);
    }
    ::_exit(started.error().message().starts_with("start the test worker: ") ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pull
