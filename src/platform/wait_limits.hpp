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
  // The longest wait for the SSH agent's whole reply to a request. Zero
  // waits without limit.
  std::chrono::milliseconds agent_reply{std::chrono::seconds(30)};
};

// "<n> seconds", or "<n> milliseconds" for a limit that is no whole number
// of seconds ("1 second" for one).
inline std::string limit_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  std::string span = seconds.count() > 0 && seconds == limit ? std::to_string(seconds.count()) + " second"
                                                             : std::to_string(limit.count()) + " millisecond";
  if (!span.starts_with("1 ")) span += "s";
  return span;
}

// "<operation> <name>: stalled, no data <direction> for <limit>", the
// direction "received" or "sent".
inline error stall_failure(std::string_view operation, std::string_view name, std::chrono::milliseconds limit,
                           std::string_view direction) {
  return error(std::string(operation) + " " + std::string(name) + ": stalled, no data " + std::string(direction) +
               " for " + limit_text(limit));
}

}  // namespace pull::platform
