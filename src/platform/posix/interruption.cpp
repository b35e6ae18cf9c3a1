#include "platform/interruption.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.hpp"
#include "platform/interruption_gate.hpp"
#include "platform/removal_table.hpp"

namespace pull::platform {

namespace {

interruption_gate gate;
removal_table<char, max_path_length + 1> removals;
// Set before the handlers are installed, then only read.
std::string interruption_line;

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

void remove_registered_files() {
  removals.remove_all([](const char* path) { ::unlink(path); });
}

// Only calls that are safe in a signal handler: atomics, unlink, write,
// _exit.
void on_interruption(int) {
  if (gate.note_if_held()) return;
  remove_registered_files();
  write_line();
  ::_exit(1);
}

}  // namespace

void handle_interruptions(std::string line) {
  interruption_line = std::move(line);
  constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction action {};
  action.sa_handler = on_interruption;
  action.sa_flags = SA_RESTART;
  // One handler at a time on a thread: a second signal waits for the first.
  sigemptyset(&action.sa_mask);
  for (const int signal : interruptions) sigaddset(&action.sa_mask, signal);
  for (const int signal : interruptions) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void hold_interruptions() { gate.hold(); }

bool interruption_requested() { return gate.requested(); }

void remove_files_for_interruption() { remove_registered_files(); }

removal_on_interruption::removal_on_interruption(const std::string& path) : slot_(removals.add(path)) {}

removal_on_interruption::~removal_on_interruption() { removals.release(slot_); }

}  // namespace pull::platform
