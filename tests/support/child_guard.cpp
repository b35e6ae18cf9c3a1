/*
 * Owns a child process: wait reaps it, retrying on interruption, records its peak memory and
 * returns the exit code or 128 plus the signal; destruction kills and reaps an unwaited child.
 */
#include "support/child_guard.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>

namespace pull::testing {

child_guard::~child_guard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  (void)wait();
}

int child_guard::wait() {
  if (pid_ <= 0) return -1;
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid_, &wstatus, 0, &usage) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return -1;
    }
  }
  pid_ = -1;
  peak_kib_ = usage.ru_maxrss;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace pull::testing
