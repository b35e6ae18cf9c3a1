/*
 * Waits on one descriptor with poll, restarting after a signal with only the time the limit still
 * leaves.
 */
#include "platform/posix/descriptor_wait.hpp"

#include <poll.h>

#include <cerrno>

namespace pull::platform {

int wait_ready(int descriptor, short events, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  for (;;) {
    int timeout = -1;
    if (limit.count() > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      // Capped to fit poll's int timeout; after a capped wait runs out, the loop polls again.
      timeout = left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
    }
    pollfd wanted{descriptor, events, 0};
    const int n = ::poll(&wanted, 1, timeout);
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

}  // namespace pull::platform
