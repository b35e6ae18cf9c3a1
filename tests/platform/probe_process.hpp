// The platform tests' probe program (platform_probe.cpp), started with pipes
// to its standard input and output, with the signals' dispositions at their
// defaults and none blocked, whatever the test runner was started with
// (a shell may have its background jobs ignore SIGINT).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_guard.hpp"

extern char** environ;

namespace pull::platform {

class probe_process {
 public:
  // The signals in `ignored` keep this process's disposition instead.
  explicit probe_process(const std::vector<std::string>& arguments, const std::vector<int>& ignored = {}) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    for (const int signal : ignored) sigdelset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> argv{PLATFORM_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, PLATFORM_PROBE, &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (rc != 0) throw std::runtime_error("cannot start the probe");
    guard_ = std::make_unique<pull::testing::child_guard>(pid_);
  }
  ~probe_process() {
    close_input();
    ::close(output_);
  }
  probe_process(const probe_process&) = delete;
  probe_process& operator=(const probe_process&) = delete;

  pid_t pid() const { return pid_; }

  // The next line without its line feed; what is left at the end.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  std::string read_rest() {
    std::string rest;
    char buffer[256];
    for (ssize_t n; (n = ::read(output_, buffer, sizeof buffer)) > 0;) rest.append(buffer, static_cast<std::size_t>(n));
    return rest;
  }
  void write_line(const std::string& line) {
    const std::string bytes = line + "\n";
    if (::write(input_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot write to the probe");
    }
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The exit status, 128 plus the signal's number for a program a signal ended.
  int wait() { return guard_->wait(); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::unique_ptr<pull::testing::child_guard> guard_;
};

}  // namespace pull::platform
