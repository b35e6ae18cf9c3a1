#include "pull/racy_entries.hpp"

#include <algorithm>

namespace pull {

namespace {

// The clock a file system stamps files with may lag the wall clock by a
// timer tick (a few milliseconds on Linux, 15.6 on Windows): the wait goes
// that far into the next second.
constexpr auto tick_margin = std::chrono::milliseconds(20);

}  // namespace

wall_clock::duration wait_before_index_write(wall_clock::time_point files_began, wall_clock::time_point now) {
  const auto second_began = std::chrono::floor<std::chrono::seconds>(now);
  const auto written_in_this_second = now - std::max(files_began, wall_clock::time_point(second_began));
  const auto rest = second_began + std::chrono::seconds(1) + tick_margin - now;
  if (files_began > now || rest > written_in_this_second) return wall_clock::duration::zero();
  return rest;
}

}  // namespace pull
