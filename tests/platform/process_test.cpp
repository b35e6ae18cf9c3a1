// The processors the process may run on.
#include "platform/process.hpp"

#include <sched.h>

#include <gtest/gtest.h>

namespace pull::platform {
namespace {

// With its affinity narrowed to one processor (as taskset or a cgroup's
// cpuset narrow it), the process counts one, whatever the machine has.
TEST(AvailableProcessors, FollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  const int allowed = CPU_COUNT(&saved);
  EXPECT_EQ(available_processors(), static_cast<unsigned>(allowed));
  if (allowed < 2) GTEST_SKIP() << "this process may run on one processor only";
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned narrowed = available_processors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(narrowed, 1u);
}

}  // namespace
}  // namespace pull::platform
