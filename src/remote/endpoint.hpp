// Remote addresses: the URL form "scheme://...", the scp-like form
// "[user@]host:[port/]path" of SSH, and local paths; their text form, and the
// masking of passwords in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull {

// Every member has an initializer, so that a designated initializer may leave
// any of them out.
struct endpoint {
  std::string protocol{};  // "ssh", "file", or a URL's scheme in lower case
  std::string user{};
  std::string password{};
  std::string host{};     // without port and without the brackets of an IP literal
  std::int64_t port = 0;  // 0: the address names none
  // A URL's decoded path, then "?" and its raw query and "#" and its
  // decoded fragment when they are not empty.
  std::string path{};
  bool insecure_skip_tls = false;
  std::string ca_bundle{};  // extra trusted certificates
};

// A text matching "^[^:]+://" is read as a URL; else a text matching the
// scp-like form is an SSH address (port 22 unless it names one); any other
// text is a local path, protocol "file".
result<endpoint> parse_endpoint(std::string_view text);

// Refuses an address whose host or path begins with "-", where a program
// that is handed it would read an option, or holds a control character
// (a NUL would end or extend a daemon request): "strange hostname %q
// blocked", "strange pathname %q blocked".
status check_endpoint(const endpoint& e);

// "protocol://user:password@host:port/path", each part where present; the
// port only when it is not the protocol's default.
std::string endpoint_text(const endpoint& e);

// The address with the password of its user information replaced by "***",
// the user kept. For a text that is not a URL, the user information is taken
// to lie between the first "//" and the last "@".
std::string masked_url(std::string_view text);

// "parse %q: %s" with the text and the URL parser's reason for refusing it:
// the text shown up to its fragment, its password masked.
error url_parse_failure(std::string_view text, error reason);

// 80 for "http", 443 for "https", 9418 for "git", 22 for "ssh", in any case.
std::optional<std::int64_t> default_port(std::string_view protocol);

}  // namespace pull
