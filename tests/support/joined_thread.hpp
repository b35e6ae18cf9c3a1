// A thread a test starts, joined on every path out of the test. A plain
// std::thread still joinable when a failed assertion returns ends the whole
// test binary; this one is joined by its destructor. When the test leaves
// before joining, the wake-up action given at the start runs first, so that
// a thread blocked on something the test would have done (a connection, a
// lock it would have released) finishes instead of keeping the test waiting.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace pull::testing {

class joined_thread {
 public:
  template <class Body>
  explicit joined_thread(Body&& body, std::function<void()> wake_up = {})
      : wake_up_(std::move(wake_up)), thread_(std::forward<Body>(body)) {}
  ~joined_thread() {
    if (!thread_.joinable()) return;
    if (wake_up_) wake_up_();
    thread_.join();
  }
  joined_thread(const joined_thread&) = delete;
  joined_thread& operator=(const joined_thread&) = delete;

  // Waits for the thread to finish (the test's own path).
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::function<void()> wake_up_;
  std::thread thread_;
};

}  // namespace pull::testing
