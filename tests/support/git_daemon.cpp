#include "support/git_daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace pull::testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket bound to the port on 127.0.0.1 (0: any free one), and its port.
std::pair<int, std::uint16_t> bound_socket(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = loopback(port);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(s);
    throw std::runtime_error("bind failed");
  }
  return {s, ntohs(address.sin_port)};
}

bool accepts_connections(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return connected;
}

constexpr auto start_deadline = std::chrono::seconds(10);
constexpr auto exchange_deadline = std::chrono::minutes(1);
// Fresh ports tried before the daemon is given up on.
constexpr int port_attempts = 5;

}  // namespace

std::uint16_t free_port() {
  const auto [s, port] = bound_socket(0);
  ::close(s);
  return port;
}

git_daemon::git_daemon(std::string base_path, paths taken) : base_path_(std::move(base_path)), taken_(taken) {
  for (int attempt = 0; attempt < port_attempts; ++attempt) {
    if (start(free_port())) return;
  }
  throw std::runtime_error("git daemon did not start:\n" + log());
}

git_daemon::~git_daemon() { stop(); }

std::string git_daemon::url(const std::string& path) const {
  return "git://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string git_daemon::log() const { return read_file(log_dir_ / "daemon.log"); }

bool git_daemon::start(std::uint16_t port) {
  const std::string log_file = log_dir_ / "daemon.log";
  std::vector<std::string> argv{"git",
                                "daemon",
                                "--export-all",
                                "--reuseaddr",
                                "--listen=127.0.0.1",
                                "--port=" + std::to_string(port),
                                "--informative-errors",
                                base_path_};
  if (taken_ == paths::below_base) argv.insert(argv.begin() + 4, "--base-path=" + base_path_);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // A group of its own, so that stopping it also ends the processes it forks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int rc = ::posix_spawnp(&pid_, "git", &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start git daemon");

  const auto deadline = std::chrono::steady_clock::now() + start_deadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;  // it could not listen: the port was taken meanwhile
      return false;
    }
    if (accepts_connections(port)) {
      port_ = port;
      return true;
    }
    ::usleep(10000);
  }
  stop();
  throw std::runtime_error("git daemon does not accept connections:\n" + log());
}

void git_daemon::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int wstatus = 0;
  ::waitpid(pid_, &wstatus, 0);
  pid_ = -1;
}

scripted_server::scripted_server(std::string reply, bool ends_sending)
    : reply_(std::move(reply)), ends_sending_(ends_sending) {
  std::tie(listener_, port_) = bound_socket(0);
  if (::listen(listener_, 4) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen");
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
