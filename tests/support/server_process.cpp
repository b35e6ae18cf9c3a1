#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "support/sockets.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace pull::testing {

namespace {

// A loaded machine starts sshd and lighttpd slowly.
constexpr auto start_deadline = std::chrono::seconds(20);
// Fresh ports tried before a program that keeps ending is given up on.
constexpr int port_attempts = 20;

pid_t spawn_in_group(const std::vector<std::string>& argv, const std::string& log_file) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A group of its own, so that stopping it also ends the processes it forks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

server_process::server_process(std::string name, std::string log_file, const command& start, std::size_t port_count)
    : name_(std::move(name)), log_file_(std::move(log_file)) {
  for (int attempt = 0; attempt < port_attempts; ++attempt) {
    std::vector<std::uint16_t> ports;
    while (ports.size() < port_count) ports.push_back(free_port());
    const auto listening = [&ports] {
      return std::all_of(ports.begin(), ports.end(), [](std::uint16_t p) { return accepts_connections(p); });
    };
    if (launch(start(ports), listening)) {
      ports_ = ports;
      return;
    }
  }
  throw std::runtime_error(name_ + " did not start:\n" + log());
}

server_process::server_process(std::string name, std::string log_file, const std::vector<std::string>& argv,
                               const std::function<bool()>& ready)
    : name_(std::move(name)), log_file_(std::move(log_file)) {
  if (!launch(argv, ready)) throw std::runtime_error(name_ + " did not start:\n" + log());
}

server_process::~server_process() { stop(); }

std::string server_process::log() const { return path_exists(log_file_) ? read_file(log_file_) : ""; }

void server_process::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int wstatus = 0;
  ::waitpid(pid_, &wstatus, 0);
  pid_ = -1;
}

bool server_process::launch(const std::vector<std::string>& argv, const std::function<bool()>& ready) {
  pid_ = spawn_in_group(argv, log_file_);
  const auto deadline = std::chrono::steady_clock::now() + start_deadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (ready()) return true;
    ::usleep(10000);
  }
  stop();
  throw std::runtime_error(name_ + " does not accept connections:\n" + log());
}

}  // namespace pull::testing
