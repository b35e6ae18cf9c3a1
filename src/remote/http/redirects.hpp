// Sending a request and following the server's redirects, by these rules:
// 301, 302 and 303 are followed with a GET without a body (a HEAD stays a
// HEAD), 307 and 308 with the same method and body; a 307 or 308 without
// "Location" is the answer itself; at most nine redirects are followed in a
// row. "Authorization", "Www-Authenticate", "Cookie" and "Cookie2" go on to a
// redirected request only when it is for the first request's host and port,
// or for the same port and a name below that host; the other headers always
// go on. "Referer" names the previous address, without user information,
// and is left out from "https" to "http". An address with user information
// and no "Authorization" header sends basic authentication for it. Each
// request goes through the proxy that the environment chooses for it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "remote/http/http_client.hpp"
#include "remote/http/proxy_choice.hpp"

namespace pull {

struct followed_response {
  http_response response;
  std::string last_url;  // the address of the last request sent
};

// A failure reads "%s %q: %s" with the method as a word ("Get", "Post"), the
// address concerned with its password masked, and the cause.
result<followed_response> send_following_redirects(http_client& client, const http_request& request,
                                                   const proxy_environment& proxies);

}  // namespace pull
