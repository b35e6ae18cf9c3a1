// The smart HTTP transport, for "http" and "https" remotes.
#pragma once

#include "remote/http/http_client.hpp"
#include "remote/transport_registry.hpp"

namespace pull {

class http_transport final : public transport {
 public:
  explicit http_transport(http_client_options options = {}) : options_(options) {}
  // Sends nothing: the session's first request is its discovery.
  result<std::unique_ptr<upload_pack_session>> make_session(const endpoint& remote) override;

 private:
  http_client_options options_;
};

}  // namespace pull
