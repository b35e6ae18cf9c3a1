#include "support/connection_loop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/sockets.hpp"

namespace pull::testing {

connection_loop::connection_loop(int backlog, std::function<void(int connection)> handle)
    : handle_(std::move(handle)) {
  const bound_socket bound = loopback_socket(backlog);
  listener_ = bound.socket;
  port_ = bound.port;
  // When the pipe cannot be made, the listener is closed here, because no destructor runs for a
  // constructor that throws.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot make a pipe");
  }
  thread_ = std::thread(&connection_loop::serve, this);
}

connection_loop::~connection_loop() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

bool connection_loop::receive_some(int connection, std::string& into, std::size_t most) const {
  pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  // Nothing ever reads the pipe, so after the stop byte it stays readable and every later poll, in
  // the loop or in a handler, returns false.
  if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return false;
  char buffer[4096];
  const ssize_t n = ::recv(connection, buffer, std::min(most, sizeof buffer), 0);
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool connection_loop::receive(int connection, std::string& into, std::size_t size) const {
  for (const std::size_t end = into.size() + size; into.size() < end;) {
    if (!receive_some(connection, into, end - into.size())) return false;
  }
  return true;
}

void connection_loop::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle_(connection);
    ::close(connection);
  }
}

}  // namespace pull::testing
