// The wire under the smart HTTP transport: sends one request and gives the
// response as soon as its headers have arrived. Redirects are not followed
// and no proxy is chosen here; both are the callers' rules.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "platform/wait_limits.hpp"
#include "remote/http/http_message.hpp"

namespace pull {

class http_client {
 public:
  virtual ~http_client() = default;
  // Sends the request, through the proxy when one is given ("http://",
  // "https://" or "socks5://" with optional user information), directly
  // otherwise.
  virtual result<http_response> send(const http_request& request, const std::optional<std::string>& proxy) = 0;
};

// The client on libcurl. Connections are kept and reused between requests of
// one client; HTTP/2 is offered over TLS, HTTP/1.1 is spoken over plain
// "http"; certificates are checked against the system's trusted roots. Of
// the limits it keeps `connect`, `http_stall` and `tls_handshake`.
std::unique_ptr<http_client> make_http_client(const platform::wait_limits& limits = {});

}  // namespace pull
