// The address an SSH connection dials: the endpoint's host and port as the
// OpenSSH client configuration rewrites them.
#pragma once

#include <string>

#include "remote/endpoint.hpp"
#include "remote/ssh/ssh_config.hpp"

namespace pull::ssh {

// "host:port", a host that holds ":" (IPv6) in square brackets. Without a
// configured "Hostname" the endpoint's host and port (22 when it names
// none). With one, that host and the configured "Port", which is "22" when
// no file gives one of decimal digits for the host, whatever the endpoint
// says; digits too many for a number leave the endpoint's port (or 22).
std::string ssh_dial_address(const endpoint& e, const ssh_client_config& config);

// The same with the process's configuration.
std::string ssh_dial_address(const endpoint& e);

}  // namespace pull::ssh
