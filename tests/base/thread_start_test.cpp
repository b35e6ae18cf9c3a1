// Starting a thread: the function runs; a thread the system refuses is a
// failure value.
#include "base/thread_start.hpp"

#include <gtest/gtest.h>

#include "base/without_room_for_threads.hpp"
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
  if (testing::built_with_address_sanitizer()) {
    GTEST_SKIP() << "the sanitizer's own reservations need the address space";
  }
  const int status = testing::exit_status_without_room_for_threads([] {
    auto started = start_thread("test worker", [] {});
    if (started) return 3;
    return started.error().message().starts_with("start the test worker: ") ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pull
