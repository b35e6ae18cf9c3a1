// A TCP connection through a SOCKS version 5 proxy (RFC 1928), with user
// name and password authentication (RFC 1929) when the proxy asks for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"
#include "platform/tcp_connection.hpp"
#include "platform/wait_limits.hpp"

namespace pull::ssh {

struct socks5_credentials {
  std::string user;
  std::string password;
};

struct socks5_proxy {
  std::string address;  // "host:port"
  // With credentials the greeting offers methods 0 and 2, else method 0 alone.
  std::optional<socks5_credentials> credentials;
};

// The exchange with the proxy over its connection, from the greeting to the
// answer to the request; failures give the cause alone.
status socks5_negotiate(byte_reader& in, byte_writer& out, const socks5_proxy& proxy, std::string_view destination);

// Connects to the proxy and asks it to connect to the destination
// "host:port"; the host goes as an IPv4 or IPv6 address when it is one and
// as a name for the proxy to resolve otherwise. Every failure reads
// "socks connect tcp <proxy>-><destination>: <cause>". The connection to
// the proxy and each wait for one of its answers are bounded by the limits'
// connect time, each later wait for the destination's bytes by their stall
// time.
result<std::unique_ptr<platform::tcp_connection>> socks5_connect(const socks5_proxy& proxy,
                                                                 std::string_view destination,
                                                                 const platform::wait_limits& limits = {});

}  // namespace pull::ssh
