// A socket of the test's own bound to a free port on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace pull::testing {

// Listening when asked; a listener made with `listening` false and then
// given a queue of 0 by the test (listen(socket(), 0)) leaves the attempts
// past its full queue unanswered.
class local_socket {
 public:
  explicit local_socket(bool listening) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(socket_, 1), 0);
    }
  }
  ~local_socket() { ::close(socket_); }
  local_socket(const local_socket&) = delete;
  local_socket& operator=(const local_socket&) = delete;

  int socket() const { return socket_; }
  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace pull::testing
