// One HTTP exchange as the transports see it: a request with its method,
// address, headers and body; a response with its status, headers and a body
// that is read as it arrives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/stream.hpp"

namespace pull {

using http_headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of the name, compared without regard to
// letter case.
std::optional<std::string> find_header(const http_headers& headers, std::string_view name);

struct http_request {
  std::string method;  // "GET", "POST", "HEAD"
  // An absolute "http" or "https" address; user information in it is not
  // sent by the wire (authentication goes in the headers).
  std::string url;
  http_headers headers;
  // Sent with a "Content-Length" of its size when the method is not "GET"
  // or "HEAD".
  std::string body;
};

struct http_response {
  int status = 0;
  http_headers headers;
  // The body, decoded when it came with "Content-Encoding: gzip". Dropping
  // it ends the exchange.
  std::unique_ptr<byte_reader> body;
};

}  // namespace pull
