// The wire under the smart HTTP transport: sends one request and gives the
// response as soon as its headers have arrived. Redirects are not followed
// and no proxy is chosen here; both are the callers' rules.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "remote/http/http_message.hpp"

namespace pull {

struct http_client_options {
  // How long the server may stay silent while the client waits on it
  // (connection set up, request sent) before the exchange fails. A slow
  // transfer that keeps moving is never cut short.
  std::chrono::seconds stall_limit{60};
  // The longest wait for the TCP connection (to the server, or to the proxy)
  // and then, over a direct connection, for the TLS handshake. Through a
  // proxy the tunnel's set-up and the handshake together are bounded by the
  // sum of the two.
  std::chrono::milliseconds connect_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds tls_handshake_limit{std::chrono::seconds(10)};
};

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
// "http"; certificates are checked against the system's trusted roots.
std::unique_ptr<http_client> make_http_client(const http_client_options& options = {});

}  // namespace pull
