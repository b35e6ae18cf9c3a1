// Sockets for the tests' own servers and the probes that wait for a server:
// TCP on 127.0.0.1, and Unix sockets. Each function throws when the system
// refuses what it asks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pull::testing {

struct bound_socket {
  int socket = -1;
  std::uint16_t port = 0;
};

// A socket bound to a free port of 127.0.0.1; listening with the backlog
// when one is given.
bound_socket loopback_socket(int backlog = -1);

// A port on 127.0.0.1 that was free a moment ago: bound to port 0, read
// back, released.
std::uint16_t free_port();

// A socket connected to the port of 127.0.0.1, or -1 when the connection is
// refused.
int connect_loopback(std::uint16_t port);

// A socket listening at the path.
int unix_listener(const std::string& path, int backlog);

// Sends the bytes, as many as the peer takes before it goes.
void send_all(int socket, std::string_view bytes);

// Whether a server accepts a connection on the port of 127.0.0.1, or at the
// Unix socket's path.
bool accepts_connections(std::uint16_t port);
bool accepts_connections(const std::string& socket_path);

}  // namespace pull::testing
