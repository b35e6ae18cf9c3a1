// Work on a list of items, done ahead on further threads and taken in the
// list's order:
//  - Workers claim the next items a batch at a time, so that threads wake
//    each other once a batch, not once an item.
//  - What they hold is bounded: no item is claimed `window` or more past
//    the next to take, and no batch while the results done and not taken
//    weigh more than `held`.
//  - Only items made ready are claimed; the caller makes them ready as it
//    can let them start.
//  - The caller takes the results one by one in order. An item no worker
//    did is the caller's to do: one not made ready by its turn (none after
//    it is claimed until made ready), one a worker left, and every one when
//    no worker runs.
//  - Stopping waits for the workers and gives the results done and not
//    taken.
//  - A thread that can't be started leaves fewer workers, down to none,
//    where the caller does every item itself.
// One thread, the caller, starts, makes ready, takes and stops.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_start.hpp"

namespace pull {

template <typename T>
class ordered_work {
 public:
  struct bounds {
    // Items a worker claims at a time (at most the window).
    std::size_t batch = 1;
    // Items claimed and not yet taken, at most (at most the items).
    std::size_t window = 1;
    // The weight of the results done and not taken beyond which no batch is
    // claimed.
    std::size_t held = std::numeric_limits<std::size_t>::max();
  };
  // What a result weighs against bounds.held.
  using weight_of = std::size_t (*)(const T&);

  ordered_work(std::size_t items, bounds limits, weight_of weight = nullptr)
      : items_(items),
        window_(std::clamp<std::size_t>(limits.window, 1, std::max<std::size_t>(items, 1))),
        batch_(std::clamp<std::size_t>(limits.batch, 1, window_)),
        held_bound_(limits.held),
        weight_(weight),
        slots_(items == 0 ? 0 : window_) {}
  ordered_work(const ordered_work&) = delete;
  ordered_work& operator=(const ordered_work&) = delete;
  ~ordered_work() { (void)stop(); }

  // Starts up to `threads` workers, once; gives how many started. Each does
  // the items it claims with its own function from `make_work()`, made on
  // this thread: called with an item's number, it gives the item's result,
  // or none to leave the item to the caller.
  template <typename MakeWork>
  std::size_t start(std::string_view what, unsigned threads, MakeWork&& make_work) {
    if (items_ == 0 || !workers_.empty()) return workers_.size();
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      auto started = start_thread(what, [this, work = make_work()]() mutable { run(work); });
      // Fewer workers do the same items.
      if (!started) break;
      workers_.push_back(std::move(*started));
    }
    return workers_.size();
  }

  // Lets the workers claim the items before `count`.
  void make_ready(std::size_t count) {
    if (workers_.empty()) return;
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      if (count <= ready_) return;
      ready_ = std::min(count, items_);
      wake = workers_waiting_ > 0;
    }
    if (wake) claimable_.notify_all();
  }

  // The result of the next item in order, waiting for it where a worker has
  // it; none where the item is the caller's.
  std::optional<T> take() {
    if (workers_.empty()) return std::nullopt;
    std::unique_lock lock(mutex_);
    const std::size_t at = taken_;
    if (at >= items_) return std::nullopt;
    if (at >= ready_) {
      // Never claimed from here on: every item before it is claimed or
      // skipped, and none after it is ready.
      ready_ = next_to_claim_ = ++taken_;
      return std::nullopt;
    }
    slot& s = slots_[at % window_];
    while (!s.done) {
      taker_waiting_ = true;
      done_.wait(lock);
      taker_waiting_ = false;
    }
    std::optional<T> out = std::move(s.result);
    s = slot{};
    if (out && weight_ != nullptr) held_ -= weight_(*out);
    ++taken_;
    const bool wake = workers_waiting_ > 0 && may_claim();
    lock.unlock();
    if (wake) claimable_.notify_one();
    return out;
  }

  // Stops the workers once their batches are done, waits for them, and gives
  // the results done and not taken, with their items' numbers, in order.
  // Later takes give none.
  std::vector<std::pair<std::size_t, T>> stop() {
    if (workers_.empty()) return {};
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    claimable_.notify_all();
    workers_.clear();
    std::vector<std::pair<std::size_t, T>> left;
    for (std::size_t i = taken_; i < next_to_claim_; ++i) {
      slot& s = slots_[i % window_];
      if (s.done && s.result) left.emplace_back(i, std::move(*s.result));
    }
    return left;
  }

 private:
  struct slot {
    bool done = false;
    std::optional<T> result;
  };

  std::size_t claim_size() const { return std::min(batch_, ready_ - next_to_claim_); }
  // Whether the next batch may be claimed: the item the caller waits for
  // always can, as nothing is held when it is the next to claim.
  bool may_claim() const {
    return next_to_claim_ < ready_ && next_to_claim_ + claim_size() <= taken_ + window_ && held_ <= held_bound_;
  }

  template <typename Work>
  void run(Work& work) {
    std::vector<std::optional<T>> done;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!stopping_ && next_to_claim_ < items_ && !may_claim()) {
        ++workers_waiting_;
        claimable_.wait(lock);
        --workers_waiting_;
      }
      if (stopping_ || next_to_claim_ >= items_) return;
      const std::size_t first = next_to_claim_;
      const std::size_t count = claim_size();
      next_to_claim_ += count;
      lock.unlock();
      done.clear();
      for (std::size_t i = 0; i < count; ++i) done.push_back(work(first + i));
      lock.lock();
      for (std::size_t i = 0; i < count; ++i) {
        slot& s = slots_[(first + i) % window_];
        if (done[i] && weight_ != nullptr) held_ += weight_(*done[i]);
        s.result = std::move(done[i]);
        s.done = true;
      }
      if (taker_waiting_) done_.notify_one();
    }
  }

  const std::size_t items_;
  const std::size_t window_;
  const std::size_t batch_;
  const std::size_t held_bound_;
  const weight_of weight_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  // Workers wait on it for a batch to claim, the caller on done_ for a result.
  std::condition_variable claimable_;
  std::condition_variable done_;
  std::size_t ready_ = 0;
  std::size_t next_to_claim_ = 0;
  std::size_t taken_ = 0;
  std::size_t held_ = 0;
  unsigned workers_waiting_ = 0;
  bool taker_waiting_ = false;
  bool stopping_ = false;
  // Last: joined before the rest goes.
  std::vector<std::jthread> workers_;
};

}  // namespace pull
