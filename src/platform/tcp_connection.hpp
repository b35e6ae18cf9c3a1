// TCP connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"
#include "platform/wait_limits.hpp"

namespace pull::platform {

class tcp_connection : public byte_reader, public byte_writer {
 public:
  // Resolves the host and connects to the first address that answers, each
  // attempt bounded by the limits' connect time. Failures read "dial tcp
  // <host>:<port>: <reason>". A read or write of the connection that waits
  // longer than the stall limit for a byte fails with stall_failure's text.
  static result<std::unique_ptr<tcp_connection>> connect(const std::string& host, std::uint16_t port,
                                                         const wait_limits& limits = {});

  ~tcp_connection() override = default;
  // Ends the connection; later calls do nothing. Reads and writes after it fail.
  virtual status close() = 0;
  // Ends both directions without releasing the connection, so that a read
  // blocked in another thread returns; close() still follows.
  virtual void shut_down() = 0;
  // The stall limit of the reads and writes from now on (zero: no limit).
  virtual void set_stall_limit(std::chrono::milliseconds limit) = 0;
};

// "host:port", an IPv6 address in brackets: a connection's name in failure
// texts.
inline std::string host_port(const std::string& host, std::uint16_t port) {
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return shown + ":" + std::to_string(port);
}

// "<operation> <name>: use of closed network connection", for a read or a
// write after close().
inline error closed_connection_failure(std::string_view operation, std::string_view name) {
  return error(std::string(operation) + " " + std::string(name) + ": use of closed network connection");
}

}  // namespace pull::platform
