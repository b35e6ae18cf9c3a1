#include "support/child_guard.hpp"

#include <signal.h>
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
  while (::waitpid(pid_, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return -1;
    }
  }
  pid_ = -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace pull::testing
