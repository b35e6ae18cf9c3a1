#include "support/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

namespace pull::testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= leaves at least one zero byte of the value-initialised sun_path after the copied path,
  // which ends the string.
  if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long: " + path);
  path.copy(address.sun_path, path.size());
  return address;
}

int stream_socket(int family) {
  // SOCK_CLOEXEC keeps these descriptors out of the programs the tests start with exec.
  const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  return s;
}

}  // namespace

bound_socket loopback_socket(int backlog) {
  const int s = stream_socket(AF_INET);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel pick, and getsockname writes the chosen port back into address; a
  // negative backlog leaves the socket bound but not listening.
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (backlog >= 0 && ::listen(s, backlog) != 0)) {
    ::close(s);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  return {s, ntohs(address.sin_port)};
}

std::uint16_t free_port() {
  const bound_socket bound = loopback_socket();
  ::close(bound.socket);
  return bound.port;
}

int connect_loopback(std::uint16_t port) {
  const int s = stream_socket(AF_INET);
  const sockaddr_in address = loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return s;
  ::close(s);
  return -1;
}

int unix_listener(const std::string& path, int backlog) {
  const sockaddr_un address = unix_address(path);
  const int s = stream_socket(AF_UNIX);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(s, backlog) != 0) {
    ::close(s);
    throw std::runtime_error("cannot listen on " + path);
  }
  return s;
}

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer an error instead of SIGPIPE; an error or a zero
    // return ends the loop without report.
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool accepts_connections(std::uint16_t port) {
  const int s = connect_loopback(port);
  if (s >= 0) ::close(s);
  return s >= 0;
}

bool accepts_connections(const std::string& socket_path) {
  const sockaddr_un address = unix_address(socket_path);
  const int s = stream_socket(AF_UNIX);
  const bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return connected;
}

}  // namespace pull::testing
