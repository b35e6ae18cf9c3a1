// How long a connection or a pipe may keep this process waiting.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull::platform {

struct wait_limits {
  // The longest connection attempt.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // The longest wait for the next byte to arrive (or to leave): a transfer
  // that moves, however slowly, is never cut. Zero waits without limit.
  std::chrono::milliseconds stall{std::chrono::minutes(5)};
};

// "<operation> <name>: stalled, no data <direction> for <n> seconds" (in
// milliseconds for a limit that is no whole number of seconds), the
// direction "received" or "sent".
inline error stall_failure(std::string_view operation, std::string_view name, std::chrono::milliseconds limit,
                           std::string_view direction) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  std::string span = seconds.count() > 0 && seconds == limit ? std::to_string(seconds.count()) + " second"
                                                             : std::to_string(limit.count()) + " millisecond";
  if (!span.starts_with("1 ")) span += "s";
  return error(std::string(operation) + " " + std::string(name) + ": stalled, no data " + std::string(direction) +
               " for " + span);
}

}  // namespace pull::platform
