#include "remote/ssh/ssh_dial.hpp"

namespace pull::ssh {

result<dialled_server> dial_ssh_server(const endpoint& remote) {
  const std::int64_t port = remote.port <= 0 ? 22 : remote.port;
  const bool ipv6 = remote.host.find(':') != std::string::npos;
  dialled_server dialled;
  dialled.address = (ipv6 ? "[" + remote.host + "]" : remote.host) + ":" + std::to_string(port);
  if (port > 65535) return fail("dial tcp " + dialled.address + ": invalid port");
  TRY_ASSIGN(dialled.connection, platform::tcp_connection::connect(remote.host, static_cast<std::uint16_t>(port)));
  return dialled;
}

}  // namespace pull::ssh
