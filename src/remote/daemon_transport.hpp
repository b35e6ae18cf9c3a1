// The Git daemon transport: a TCP connection (port 9418 by default) that
// opens with one request line naming the service, the path and the host.
#pragma once

#include "platform/wait_limits.hpp"
#include "remote/transport_registry.hpp"

namespace pull {

class daemon_transport final : public transport {
 public:
  // The limits bound the connection attempt, every wait for the connection
  // and the wait for the error line of a remote that sent nothing.
  explicit daemon_transport(platform::wait_limits limits = {}) : limits_(limits) {}

  result<std::unique_ptr<upload_pack_session>> make_session(const endpoint& remote) override;

 private:
  platform::wait_limits limits_;
};

// The payload of the daemon's request line.
std::string daemon_request(std::string_view service, const endpoint& remote, std::int64_t port);

}  // namespace pull
