// A URL parser for the generic syntax of RFC 3986:
//   scheme ":" ["//" [userinfo "@"] host [":" port]] path ["?" query] ["#" fragment]
// The user, password, host, path and fragment are percent-decoded; the query
// is kept as written. A failure's text is the reason alone; callers put the
// address in front of it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull {

struct url {
  std::string scheme;    // lower case; empty when the text names none
  std::string user;      // the user information up to its first ":"
  std::string password;  // the user information after its first ":"
  std::string host;      // without the brackets of an IP literal
  std::string port;      // the digits after the host's ":", possibly empty
  std::string path;
  std::string raw_query;  // after the first "?", undecoded
  std::string fragment;   // after the first "#"
};

result<url> parse_url(std::string_view text);

}  // namespace pull
