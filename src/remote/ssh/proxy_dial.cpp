/*
 * Decides how the TCP connection of an SSH remote is made. proxy_choice::from turns a proxy URL
 * and a comma-separated bypass list into an optional SOCKS5 proxy plus four bypass collections (IP
 * addresses, networks, zones and host names), and bypasses tests a host against them.
 * process_proxy_choice builds one such choice from the environment and keeps it for the life of
 * the process. proxy_dial then either calls tcp_dial directly or goes through socks5_connect.
 */
#include "remote/ssh/proxy_dial.hpp"

#include "platform/process.hpp"
#include "remote/ssh/split_host_port.hpp"
#include "remote/ssh/tcp_dial.hpp"
#include "remote/url.hpp"

namespace pull::ssh {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string without_trailing_dot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

// The first of the two variables that is set and not empty.
std::string variable(const char* upper, const char* lower) {
  std::string value = platform::environment_variable(upper).value_or("");
  if (value.empty()) value = platform::environment_variable(lower).value_or("");
  return value;
}

}  // namespace

proxy_choice proxy_choice::from(std::string_view proxy_url, std::string_view bypass_list) {
  proxy_choice choice;
  if (proxy_url.empty()) return choice;
  const auto parsed = parse_url(proxy_url);
  if (!parsed || (parsed->scheme != "socks5" && parsed->scheme != "socks5h")) return choice;
  socks5_proxy proxy{join_host_port(parsed->host, parsed->port.empty() ? "1080" : parsed->port), std::nullopt};
  if (!parsed->user.empty()) proxy.credentials = socks5_credentials{parsed->user, parsed->password};
  choice.proxy = std::move(proxy);

  // The loop runs while start <= size so that the item after a trailing comma is still visited,
  // and an empty list yields one empty item. Setting start past the end stops it: "a,,b" gives
  // "a", "" (skipped) and "b".
  std::size_t start = 0;
  while (start <= bypass_list.size()) {
    const std::size_t comma = bypass_list.find(',', start);
    const std::string_view item =
        trim(bypass_list.substr(start, comma == std::string_view::npos ? bypass_list.npos : comma - start));
    start = comma == std::string_view::npos ? bypass_list.size() + 1 : comma + 1;
    if (item.empty()) continue;
    // Any item containing "/" is taken only as a network; one that fails to parse is dropped
    // rather than falling through to the host names.
    if (item.find('/') != std::string_view::npos) {
      if (const auto network = parse_ip_network(item)) choice.bypass_networks.push_back(*network);
      continue;
    }
    if (const auto ip = parse_ip_address(item)) {
      choice.bypass_ips.push_back(*ip);
      continue;
    }
    if (item.starts_with("*.")) {
      // substr(1) keeps the leading dot, so "*.example.com." is stored as ".example.com".
      choice.bypass_zones.push_back(without_trailing_dot(item.substr(1)));
      continue;
    }
    choice.bypass_hosts.push_back(without_trailing_dot(item));
  }
  return choice;
}

bool proxy_choice::bypasses(std::string_view host) const {
  // IP literals are compared only with the address and network entries, never with zones or host
  // names.
  if (const auto ip = parse_ip_address(host)) {
    for (const auto& network : bypass_networks) {
      if (network.contains(*ip)) return true;
    }
    for (const auto& bypassed : bypass_ips) {
      if (bypassed == *ip) return true;
    }
    return false;
  }
  for (const auto& zone : bypass_zones) {
    // The stored zone ".example.com" matches "a.example.com" by suffix, and "example.com" itself
    // through the zone without its dot. Because the dot is part of the suffix, "badexample.com"
    // does not match.
    if (host.ends_with(zone) || host == std::string_view(zone).substr(1)) return true;
  }
  for (const auto& bypassed : bypass_hosts) {
    if (bypassed == host) return true;
  }
  return false;
}

const proxy_choice& process_proxy_choice() {
  // A function-local static is initialised once, even with concurrent first callers, so
  // environment changes after the first call are not seen.
  static const proxy_choice choice =
      proxy_choice::from(variable("ALL_PROXY", "all_proxy"), variable("NO_PROXY", "no_proxy"));
  return choice;
}

result<std::unique_ptr<platform::tcp_connection>> proxy_dial(const proxy_choice& choice, std::string_view address,
                                                             const platform::wait_limits& limits) {
  if (!choice.proxy) return tcp_dial(address, limits);
  // The address is split only when there is something to bypass, so split_host_port errors can
  // only arise in that case.
  const bool has_bypass = !choice.bypass_ips.empty() || !choice.bypass_networks.empty() ||
                          !choice.bypass_zones.empty() || !choice.bypass_hosts.empty();
  if (has_bypass) {
    TRY_ASSIGN(const auto split, split_host_port(address));
    if (choice.bypasses(split.first)) return tcp_dial(address, limits);
  }
  return socks5_connect(*choice.proxy, address, limits);
}

result<std::unique_ptr<platform::tcp_connection>> proxy_dial(std::string_view address,
                                                             const platform::wait_limits& limits) {
  return proxy_dial(process_proxy_choice(), address, limits);
}

}  // namespace pull::ssh
