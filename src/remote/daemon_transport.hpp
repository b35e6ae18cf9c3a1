// The Git daemon transport: a TCP connection (port 9418 by default) that
// opens with one request line naming the service, the path and the host.
#pragma once

#include <chrono>

#include "remote/command_session.hpp"
#include "remote/transport_registry.hpp"

namespace pull {

class daemon_transport final : public transport {
 public:
  // `error_line_wait`: how long a session whose remote sent nothing waits
  // for its first error line.
  explicit daemon_transport(std::chrono::milliseconds error_line_wait = default_error_line_wait)
      : error_line_wait_(error_line_wait) {}

  result<std::unique_ptr<upload_pack_session>> make_session(const endpoint& remote) override;

 private:
  std::chrono::milliseconds error_line_wait_;
};

// The payload of the daemon's request line.
std::string daemon_request(std::string_view service, const endpoint& remote, std::int64_t port);

}  // namespace pull
