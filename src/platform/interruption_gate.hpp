// What an interruption's handler (a signal handler, or the console's handler
// thread on Windows) and the run share: whether the run holds
// interruptions, whether one came while held, and the handlers under way.
// Lock-free atomics only, so that a signal handler may use it.
#pragma once

#include <atomic>
#include <thread>

namespace pull::platform {

class interruption_gate {
 public:
  // For a handler as it starts: true when the run holds interruptions, the
  // interruption then noted; false when the handler is to end the process,
  // which `hold` then waits for.
  bool note_if_held() {
    running_.fetch_add(1);
    if (held_.load()) {
      requested_.store(true);
      running_.fetch_sub(1);
      return true;
    }
    return false;
  }

  // A handler that started before sees no hold and ends the process before
  // this returns.
  void hold() {
    held_.store(true);
    while (running_.load() != 0) std::this_thread::yield();
  }

  bool requested() const { return requested_.load(); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
  std::atomic<bool> held_{false};
  std::atomic<bool> requested_{false};
  std::atomic<int> running_{0};
};

}  // namespace pull::platform
