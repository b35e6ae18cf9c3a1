// Which proxy, if any, a request goes through: chosen by the request's
// scheme from "HTTP_PROXY", "HTTPS_PROXY" and "NO_PROXY" (or their
// lower-case forms), as read once per run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull {

struct proxy_environment {
  std::string http_proxy;   // the first non-empty of HTTP_PROXY, http_proxy
  std::string https_proxy;  // the first non-empty of HTTPS_PROXY, https_proxy
  std::string no_proxy;     // the first non-empty of NO_PROXY, no_proxy
  bool cgi = false;         // REQUEST_METHOD is set: running under CGI
};

// The variables as they stood at the first call; later calls give the same.
const proxy_environment& process_proxy_environment();

// The proxy for an "http" or "https" address with the given host and port
// (0 for the scheme's default), as a URL with its port written out, or none
// for a direct connection. A proxy value is an "http", "https" or "socks5"
// URL, or a host with an optional port taken as "http://" and it; a value
// that can't be read is no proxy. "localhost", loopback addresses and the
// hosts that NO_PROXY names are reached directly. Under CGI an "http"
// request with an HTTP proxy value fails.
result<std::optional<std::string>> choose_proxy(const proxy_environment& environment, std::string_view scheme,
                                                std::string_view host, std::int64_t port);

}  // namespace pull
