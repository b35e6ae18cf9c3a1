#include "pull/racy_entries.hpp"

#include <gtest/gtest.h>

namespace pull {
namespace {

using std::chrono::milliseconds;

// A moment `ms` milliseconds after the start of a whole second.
wall_clock::time_point at(int ms) {
  return wall_clock::time_point(std::chrono::seconds(1'800'000'000)) + milliseconds(ms);
}

TEST(WaitBeforeIndexWrite, OnlyWhenTheRestOfTheSecondIsNoLongerThanTheWritingInIt) {
  struct row {
    const char* name;
    int files_began;
    int now;
    int waited;  // milliseconds
  };
  const row rows[] = {
      {"files written for most of the second, little of it left", 200, 950, 70},
      {"little written and little left", 900, 990, 30},
      {"more of the second left than was written in it", 200, 500, 0},
      {"written since the second before: only this second's part counts", -200, 100, 0},
      {"as much left as written, the tick margin counted", 0, 510, 510},
      {"a little more left than written", 0, 500, 0},
      {"the clock went back since the files began", 600, 300, 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(wait_before_index_write(at(r.files_began), at(r.now)), milliseconds(r.waited)) << r.name;
  }
}

}  // namespace
}  // namespace pull
