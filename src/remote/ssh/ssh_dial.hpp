// The TCP connection to an SSH server: the one place that turns an
// endpoint into the address dialled and the connection made.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/tcp_connection.hpp"
#include "remote/endpoint.hpp"

namespace pull::ssh {

struct dialled_server {
  std::string address;  // "host:port", an IPv6 host in square brackets
  std::unique_ptr<platform::tcp_connection> connection;
};

// Connects to the endpoint's host and port (22 when it names none).
result<dialled_server> dial_ssh_server(const endpoint& remote);

}  // namespace pull::ssh
