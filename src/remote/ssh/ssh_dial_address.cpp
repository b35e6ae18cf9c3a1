/*
 * Chooses the address an SSH connection dials, applying the configuration's Hostname and Port to
 * an endpoint.
 */
#include "remote/ssh/ssh_dial_address.hpp"

#include <charconv>
#include <cstdint>

#include "remote/ssh/split_host_port.hpp"

namespace pull::ssh {

std::string ssh_dial_address(const endpoint& e, const ssh_client_config& config) {
  // A port of zero or below means none was given.
  const std::int64_t endpoint_port = e.port <= 0 ? 22 : e.port;
  const auto hostname = config.lookup(e.host, "Hostname");
  // Without a Hostname the configured Port is never consulted.
  if (!hostname || hostname->empty()) return join_host_port(e.host, std::to_string(endpoint_port));
  std::int64_t port = endpoint_port;
  // `lookup` already yields "22" when no file gives a Port, so with a Hostname set the endpoint's
  // port is overridden.
  if (const auto configured = config.lookup(e.host, "Port"); configured && !configured->empty()) {
    std::int64_t value = 0;
    const char* first = configured->data();
    const char* last = first + configured->size();
    // The value must parse completely. Overflow, as with twenty nines, gives `result_out_of_range`
    // and keeps the endpoint's port.
    if (const auto [end, failure] = std::from_chars(first, last, value); failure == std::errc() && end == last) {
      port = value;
    }
  }
  return join_host_port(*hostname, std::to_string(port));
}

std::string ssh_dial_address(const endpoint& e) { return ssh_dial_address(e, process_ssh_client_config()); }

}  // namespace pull::ssh
