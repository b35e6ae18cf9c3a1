// How long a connection, a pipe or a remote may keep this process waiting:
// every time limit of the program, in one place. The limits a transport is
// given (which tests shorten) are the fields of wait_limits; the fixed ones
// follow it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull::platform {

struct wait_limits {
  // The longest connection attempt: over HTTP, the TCP connection to the
  // server or to the proxy.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // The longest wait for the next byte to arrive (or to leave): a transfer
  // that moves, however slowly, is never cut. Zero waits without limit.
  std::chrono::milliseconds stall{std::chrono::minutes(5)};
  // The longest wait for the SSH agent's whole reply to a request. Zero
  // waits without limit.
  std::chrono::milliseconds agent_reply{std::chrono::seconds(30)};
  // How long a session whose remote sent nothing waits for the remote's
  // first error line, to say why.
  std::chrono::milliseconds error_line{std::chrono::seconds(10)};
  // Over HTTP: how long the server may stay silent while the client waits
  // on it (connection set up, request sent) before the exchange fails; a
  // slow transfer that keeps moving is never cut short.
  std::chrono::seconds http_stall{60};
  // Over HTTP, after the TCP connection to an "https" server: the longest
  // TLS handshake. Through a proxy the tunnel's set-up and the handshake
  // together are bounded by this and `connect` added up.
  std::chrono::milliseconds tls_handshake{std::chrono::seconds(10)};
};

// How long the reads of a program's output go on after the program ended,
// for what a process it left behind still holds open.
inline constexpr std::chrono::seconds program_output_linger{1};
// How long the SSH agent's named pipe is waited for while it is busy
// (Windows).
inline constexpr std::chrono::seconds agent_pipe_busy_wait{2};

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
