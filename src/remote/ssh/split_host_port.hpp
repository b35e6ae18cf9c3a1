// "host:port" addresses: splitting and joining, an IPv6 host in brackets.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace pull::ssh {

// The host (brackets removed) and the port text after the last ":". Failures
// read "address <text>: <why>" with why one of "missing port in address",
// "too many colons in address", "missing ']' in address", "unexpected '['
// in address", "unexpected ']' in address" (just the reason for an empty
// text).
result<std::pair<std::string, std::string>> split_host_port(std::string_view address);

// "host:port", the host in brackets when it holds ":".
std::string join_host_port(std::string_view host, std::string_view port);

}  // namespace pull::ssh
