/*
 * Splits "host:port" text and joins it back. The port is whatever follows the last colon and is
 * not checked. An IPv6 host must sit in brackets.
 */
#include "remote/ssh/split_host_port.hpp"

namespace pull::ssh {

namespace {

error address_error(std::string_view address, std::string_view why) {
  if (address.empty()) return error(std::string(why));
  return error("address " + std::string(address) + ": " + std::string(why));
}

}  // namespace

result<std::pair<std::string, std::string>> split_host_port(std::string_view address) {
  constexpr std::string_view missing_port = "missing port in address";
  constexpr std::string_view too_many_colons = "too many colons in address";
  const std::size_t last_colon = address.rfind(':');
  if (last_colon == std::string_view::npos) return fail(address_error(address, missing_port));
  std::string_view host;
  std::size_t no_open_from = 0;
  std::size_t no_close_from = 0;
  // In the bracketed form, "]" must be followed at once by the last colon. "[::1]:22" gives "::1"
  // and "22", "[::1]:2:3" has too many colons, and "[::1]x:22" is missing its port.
  if (address.front() == '[') {
    const std::size_t end = address.find(']');
    if (end == std::string_view::npos) return fail(address_error(address, "missing ']' in address"));
    if (end + 1 == address.size()) return fail(address_error(address, missing_port));
    if (end + 1 != last_colon) {
      return fail(address_error(address, address[end + 1] == ':' ? too_many_colons : missing_port));
    }
    host = address.substr(1, end - 1);
    // After a bracketed host, the search for stray brackets starts past the opening one and past
    // the closing one.
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    host = address.substr(0, last_colon);
    // Without brackets, a host that holds a colon is refused, so "::1:22" fails with too many
    // colons.
    if (host.find(':') != std::string_view::npos) return fail(address_error(address, too_many_colons));
  }
  if (address.find('[', no_open_from) != std::string_view::npos) {
    return fail(address_error(address, "unexpected '[' in address"));
  }
  if (address.find(']', no_close_from) != std::string_view::npos) {
    return fail(address_error(address, "unexpected ']' in address"));
  }
  return std::pair{std::string(host), std::string(address.substr(last_colon + 1))};
}

std::string join_host_port(std::string_view host, std::string_view port) {
  // A host holding ":" is bracketed, so "::1" and "22" give "[::1]:22".
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

}  // namespace pull::ssh
