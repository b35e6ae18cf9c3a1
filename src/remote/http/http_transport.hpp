// The smart HTTP transport, for "http" and "https" remotes.
#pragma once

#include "platform/wait_limits.hpp"
#include "remote/http/http_client.hpp"
#include "remote/transport_registry.hpp"

namespace pull {

class http_transport final : public transport {
 public:
  explicit http_transport(platform::wait_limits limits = {}) : limits_(limits) {}
  // Sends nothing: the session's first request is its discovery.
  result<std::unique_ptr<upload_pack_session>> make_session(const endpoint& remote) override;

 private:
  platform::wait_limits limits_;
};

}  // namespace pull
