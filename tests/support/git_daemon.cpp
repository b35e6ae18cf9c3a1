#include "support/git_daemon.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "support/sockets.hpp"

namespace pull::testing {

namespace {

constexpr auto exchange_deadline = std::chrono::minutes(1);

}  // namespace

git_daemon::git_daemon(const std::string& base_path, paths taken)
    : server_("git daemon", log_dir_ / "daemon.log", [&](const std::vector<std::uint16_t>& ports) {
        std::vector<std::string> argv{"git", "daemon", "--export-all", "--reuseaddr", "--listen=127.0.0.1",
                                      "--port=" + std::to_string(ports[0]), "--informative-errors", base_path};
        if (taken == paths::below_base) argv.insert(argv.begin() + 4, "--base-path=" + base_path);
        return argv;
      }) {}

std::string git_daemon::url(const std::string& path) const {
  return "git://127.0.0.1:" + std::to_string(port()) + "/" + path;
}

scripted_server::scripted_server(std::string reply, bool ends_sending)
    : reply_(std::move(reply)), ends_sending_(ends_sending) {
  const bound_socket bound = loopback_socket(4);
  listener_ = bound.socket;
  port_ = bound.port;
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot make a pipe");
  }
  thread_ = std::thread(&scripted_server::serve, this);
}

scripted_server::~scripted_server() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

scripted_server::exchange scripted_server::next_exchange() {
  std::unique_lock lock(mutex_);
  if (!ended_.wait_for(lock, exchange_deadline, [&] { return !exchanges_.empty(); })) {
    ADD_FAILURE() << "no connection to the scripted server ended";
    return {};
  }
  exchange e = std::move(exchanges_.front());
  exchanges_.pop_front();
  return e;
}

bool scripted_server::receive(int connection, std::string& into, std::size_t size) {
  char buffer[4096];
  while (size > 0) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return false;
    const ssize_t n = ::recv(connection, buffer, std::min(size, sizeof buffer), 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void scripted_server::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    exchange e;
    std::string length;
    if (receive(connection, length, 4)) {
      std::size_t payload = 0;
      std::from_chars(length.data(), length.data() + length.size(), payload, 16);
      if (payload > 4) receive(connection, e.first_line, payload - 4);
    }
    for (std::size_t sent = 0; sent < reply_.size();) {
      const ssize_t n = ::send(connection, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (ends_sending_) ::shutdown(connection, SHUT_WR);
    receive(connection, e.afterwards, std::numeric_limits<std::size_t>::max());
    ::close(connection);
    {
      std::lock_guard lock(mutex_);
      exchanges_.push_back(std::move(e));
    }
    ended_.notify_all();
  }
}

}  // namespace pull::testing
