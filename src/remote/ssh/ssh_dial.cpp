/*
 * Builds the dial address from the endpoint and the process's SSH configuration, then connects
 * through `proxy_dial` and returns both.
 */
#include "remote/ssh/ssh_dial.hpp"

#include "remote/ssh/proxy_dial.hpp"
#include "remote/ssh/ssh_dial_address.hpp"

namespace pull::ssh {

result<dialled_server> dial_ssh_server(const endpoint& remote, const platform::wait_limits& limits) {
  dialled_server dialled;
  dialled.address = ssh_dial_address(remote);
  TRY_ASSIGN(dialled.connection, proxy_dial(dialled.address, limits));
  return dialled;
}

}  // namespace pull::ssh
