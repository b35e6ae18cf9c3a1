// The TCP connection of an SSH remote: direct, or through the SOCKS5 proxy
// that "ALL_PROXY" (else "all_proxy") names, unless "NO_PROXY" (else
// "no_proxy") exempts the host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/tcp_connection.hpp"
#include "remote/ip_address.hpp"
#include "remote/ssh/socks5.hpp"

namespace pull::ssh {

struct proxy_choice {
  // Nothing when connections go directly: no proxy URL, one that does not
  // parse, or one whose scheme is neither "socks5" nor "socks5h".
  std::optional<socks5_proxy> proxy;
  // The bypass list.
  std::vector<ip_address> bypass_ips;
  std::vector<ip_network> bypass_networks;
  std::vector<std::string> bypass_zones;  // each begins with "."
  std::vector<std::string> bypass_hosts;

  // The choice for a proxy URL and a bypass list (comma-separated: CIDR
  // networks, IP addresses, "*.zone", host names; a trailing "." dropped).
  static proxy_choice from(std::string_view proxy_url, std::string_view bypass_list);
  // True when the host is dialled directly despite a proxy.
  bool bypasses(std::string_view host) const;
};

// The process's choice, read from the environment once, at the first call.
const proxy_choice& process_proxy_choice();

// Connects to "host:port" as the choice says, within the limits (the
// connection attempt, and every later wait for a byte).
result<std::unique_ptr<platform::tcp_connection>> proxy_dial(const proxy_choice& choice, std::string_view address,
                                                             const platform::wait_limits& limits = {});

// The same with the process's choice.
result<std::unique_ptr<platform::tcp_connection>> proxy_dial(std::string_view address,
                                                             const platform::wait_limits& limits = {});

}  // namespace pull::ssh
