// Work done ahead on further threads and taken in order: the results are
// those of doing the items one by one, whatever the threads; the bounds hold;
// stopping gives exactly what was done and not taken; without threads every
// item is the caller's.
#include "base/ordered_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/without_room_for_threads.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using work = ordered_work<std::size_t>;

// An item's result where a worker does it; every seventh is left.
std::optional<std::size_t> result_of(std::size_t i) {
  if (i % 7 == 3) return std::nullopt;
  return i * i;
}

// What the test sees of the workers: the items done, and whether one was
// claimed beyond what the bounds allow.
struct watch {
  explicit watch(std::size_t items) : done(items) {}
  // The takes begun, counted before each begins: never behind the count of
  // the work, so a bound checked against it holds where the work keeps it.
  std::atomic<std::size_t> takes{0};
  std::vector<std::atomic<bool>> done;
  std::atomic<bool> beyond_bound{false};

  // Each worker's function; `reach` is how far past the takes begun an item
  // may be claimed.
  auto maker(std::size_t reach) {
    return [this, reach] {
      return [this, reach](std::size_t i) {
        if (i >= takes.load() + reach) beyond_bound = true;
        done[i] = true;
        return result_of(i);
      };
    };
  }
};

struct order_case {
  unsigned threads;
  std::size_t items;
  work::bounds bounds;
  // Items made ready at a time as the caller reaches them, every other
  // step left to the caller; 0 for all at once.
  std::size_t step;
};

TEST(OrderedWork, ResultsComeInOrderAsOneByOne) {
  const order_case cases[] = {
      {1, 1000, {.batch = 1, .window = 1}, 0},
      {3, 1000, {.batch = 4, .window = 10}, 0},
      {8, 1000, {.batch = 3, .window = 50}, 0},
      {8, 5, {.batch = 32, .window = 1024}, 0},
      {3, 1000, {.batch = 5, .window = 40}, 25},
      {4, 1000, {.batch = 16, .window = 16}, 64},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.items << " items, step " << c.step);
    watch seen(c.items);
    work w(c.items, c.bounds);
    EXPECT_EQ(w.start("test worker", c.threads, seen.maker(std::min(c.bounds.window, c.items))), c.threads);
    if (c.step == 0) w.make_ready(c.items);
    std::vector<std::size_t> not_ready;
    for (std::size_t i = 0; i < c.items; ++i) {
      // Every other step is never made ready.
      const bool made_ready = c.step == 0 || (i / c.step) % 2 == 0;
      if (c.step != 0 && i % c.step == 0 && made_ready) w.make_ready(i + c.step);
      ++seen.takes;
      const std::optional<std::size_t> got = w.take();
      if (made_ready) {
        EXPECT_EQ(got, result_of(i)) << i;
      } else {
        EXPECT_EQ(got, std::nullopt) << i;
        not_ready.push_back(i);
      }
    }
    EXPECT_TRUE(w.stop().empty());
    EXPECT_FALSE(seen.beyond_bound);
    // An item not ready in its turn is never done.
    for (const std::size_t i : not_ready) EXPECT_FALSE(seen.done[i]) << i;
  }
}

TEST(OrderedWork, HeldResultsBoundWhatIsClaimed) {
  constexpr std::size_t items = 2000;
  constexpr unsigned threads = 4;
  const work::bounds bounds{.batch = 3, .window = items, .held = 10};
  watch seen(items);
  // Every result weighs 1: at a claim at most `held` results wait, and the
  // other workers hold a batch each.
  work w(items, bounds, [](const std::size_t&) { return std::size_t{1}; });
  const auto make_work = [&] {
    return [&, reach = bounds.held + threads * bounds.batch](std::size_t i) -> std::optional<std::size_t> {
      if (i >= seen.takes.load() + reach) seen.beyond_bound = true;
      return i;
    };
  };
  ASSERT_EQ(w.start("test worker", threads, make_work), threads);
  w.make_ready(items);
  for (std::size_t i = 0; i < items; ++i) {
    ++seen.takes;
    EXPECT_EQ(w.take(), i);
  }
  EXPECT_FALSE(seen.beyond_bound);
}

TEST(OrderedWork, StopGivesTheResultsDoneAndNotTaken) {
  for (const std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{37}}) {
    SCOPED_TRACE(taken);
    constexpr std::size_t items = 400;
    watch seen(items);
    work w(items, {.batch = 4, .window = 64});
    ASSERT_EQ(w.start("test worker", 3, seen.maker(64)), 3u);
    w.make_ready(items);
    for (std::size_t i = 0; i < taken; ++i) {
      ++seen.takes;
      EXPECT_EQ(w.take(), result_of(i));
    }
    const auto left = w.stop();
    std::vector<std::pair<std::size_t, std::size_t>> expected;
    for (std::size_t i = taken; i < items; ++i) {
      if (seen.done[i] && result_of(i)) expected.emplace_back(i, *result_of(i));
    }
    EXPECT_EQ(left, expected);
    EXPECT_EQ(w.take(), std::nullopt);
    EXPECT_TRUE(w.stop().empty());
  }
}

// Threads the system refuses leave the caller every item, and nothing to
// wait for.
TEST(OrderedWork, WithoutThreadsEveryItemIsTheCallers) {
  if (testing::built_with_address_sanitizer()) {
    GTEST_SKIP() << "the sanitizer's own reservations need the address space";
  }
  const int status = testing::exit_status_without_room_for_threads([] {
    constexpr std::size_t items = 100;
    watch seen(items);
    work w(items, {.batch = 4, .window = 16});
    if (w.start("test worker", 4, seen.maker(16)) != 0) return 3;
    w.make_ready(items);
    for (std::size_t i = 0; i < items; ++i) {
      if (w.take()) return 4;
    }
    return w.stop().empty() ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pull
