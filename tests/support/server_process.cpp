#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

// The inodes of the sockets listening on the port of 127.0.0.1, from the
// kernel's table (/proc/net/tcp: "sl local rem st ... uid timeout inode",
// addresses in hexadecimal, the address in the host's byte order; state 0A
// is LISTEN).
std::set<std::string> listening_sockets(std::uint16_t port) {
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (address == local && state == "0A") inodes.insert("socket:[" + inode + "]");
  }
  return inodes;
}

// Whether a process of the group holds one of the sockets.
bool group_holds(pid_t group, const std::set<std::string>& sockets) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The group is the fifth field of stat, after the name in brackets,
    // which may hold blanks.
    std::ifstream stat_file(process.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 1));
    std::string state, parent, process_group;
    rest >> state >> parent >> process_group;
    if (process_group != std::to_string(group)) continue;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", ec)) {
      if (sockets.contains(fs::read_symlink(fd.path(), ec).string())) return true;
    }
  }
  return false;
}

}  // namespace

server_process::server_process(std::string name, std::string log_file, const command& start, std::size_t port_count)
    : name_(std::move(name)), log_file_(std::move(log_file)) {
  for (int attempt = 0; attempt < port_attempts; ++attempt) {
    std::vector<std::uint16_t> ports;
    while (ports.size() < port_count) ports.push_back(free_port());
    // Each port must be listened on by the program itself: where another
    // program took a port meanwhile, a connection to it would reach that
    // program instead.
    const auto listening = [this, &ports] {
      return std::all_of(ports.begin(), ports.end(),
                         [this](std::uint16_t p) { return group_holds(pid_, listening_sockets(p)); });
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
