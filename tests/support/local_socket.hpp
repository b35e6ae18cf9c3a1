// A socket of the test's own bound to a free port on 127.0.0.1.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "support/sockets.hpp"

namespace pull::testing {

// Listening when asked, with the backlog; a listener made with `listening`
// false and then given a queue of 0 by the test (listen(socket(), 0))
// leaves the attempts past its full queue unanswered.
class local_socket {
 public:
  explicit local_socket(bool listening, int backlog = 1) : bound_(loopback_socket(listening ? backlog : -1)) {}
  ~local_socket() { ::close(bound_.socket); }
  local_socket(const local_socket&) = delete;
  local_socket& operator=(const local_socket&) = delete;

  int socket() const { return bound_.socket; }
  std::uint16_t port() const { return bound_.port; }
  // Wakes a thread waiting in accept.
  void stop() { ::shutdown(bound_.socket, SHUT_RDWR); }

 private:
  bound_socket bound_;
};

}  // namespace pull::testing
