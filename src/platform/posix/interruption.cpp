#include "platform/interruption.hpp"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file_system.hpp"
#include "platform/removal_table.hpp"

namespace pull::platform {

namespace {

removal_table<char, max_path_length + 1> removals;
// Set before the handlers are installed, then only read.
std::string interruption_line;
std::atomic<bool> held{false};
std::atomic<bool> requested{false};
// Handlers that have started and not yet returned or ended the process.
std::atomic<int> handlers_running{0};

void write_line() {
  const char* at = interruption_line.data();
  std::size_t left = interruption_line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Only calls that are safe in a signal handler: atomics, unlink, write,
// _exit.
void on_interruption(int) {
  handlers_running.fetch_add(1);
  if (held.load()) {
    requested.store(true);
    handlers_running.fetch_sub(1);
    return;
  }
  removals.remove_all([](const char* path) { ::unlink(path); });
  write_line();
  ::_exit(1);
}

}  // namespace

void handle_interruptions(std::string line) {
  interruption_line = std::move(line);
  struct sigaction action {};
  action.sa_handler = on_interruption;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void hold_interruptions() {
  held.store(true);
  // A handler that came before sees no hold, and ends the process.
  while (handlers_running.load() != 0) ::sched_yield();
}

bool interruption_requested() { return requested.load(); }

removal_on_interruption::removal_on_interruption(const std::string& path) : slot_(removals.add(path)) {}

removal_on_interruption::~removal_on_interruption() { removals.release(slot_); }

}  // namespace pull::platform
