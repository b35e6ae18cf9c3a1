// The TCP connection to an SSH server: the one place that turns an
// endpoint into the address dialled and the connection made.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/tcp_connection.hpp"
#include "platform/wait_limits.hpp"
#include "remote/endpoint.hpp"

namespace pull::ssh {

struct dialled_server {
  std::string address;  // "host:port", an IPv6 host in square brackets
  std::unique_ptr<platform::tcp_connection> connection;
};

// Connects to the endpoint's host and port as the OpenSSH client
// configuration rewrites them, directly or through the environment's SOCKS5
// proxy. The connection attempt and every later wait for a byte are bounded
// by the limits.
result<dialled_server> dial_ssh_server(const endpoint& remote, const platform::wait_limits& limits = {});

}  // namespace pull::ssh
