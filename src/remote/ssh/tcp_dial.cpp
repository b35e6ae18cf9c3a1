/*
 * Splits a "host:port" address, checks that the port is decimal and at most 65535, and opens a TCP
 * connection within the given limits.
 */
#include "remote/ssh/tcp_dial.hpp"

#include "remote/ssh/split_host_port.hpp"

namespace pull::ssh {

result<std::unique_ptr<platform::tcp_connection>> tcp_dial(std::string_view address,
                                                            const platform::wait_limits& limits) {
  auto split = split_host_port(address);
  if (!split) return fail(error::wrap("dial tcp", split.error()));
  const auto& [host, port_text] = *split;
  // An empty port or one with any non-digit is reported as unknown.
  if (port_text.empty() || port_text.find_first_not_of("0123456789") != std::string::npos) {
    return fail("dial tcp: lookup tcp/" + port_text + ": unknown port");
  }
  unsigned long port = 0;
  // The bound is checked after each digit, so the value cannot overflow: "65536" fails at its last
  // digit.
  for (const char c : port_text) {
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) return fail("dial tcp: address " + port_text + ": invalid port");
  }
  return platform::tcp_connection::connect(host, static_cast<std::uint16_t>(port), limits);
}

}  // namespace pull::ssh
