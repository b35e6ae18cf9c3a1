// Running a check where the system refuses every thread: in a child process
// whose address space has no room left for another thread's stack.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace pull::testing {

// Whether a sanitizer's own reservations need the address space, so that
// the limit would stop the child before the check runs.
inline bool sanitizer_needs_the_address_space() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// The exit status of a child process that runs `check` (its result the
// status) once the limit is set: 2 where the limit can't be set, -1 where
// the child did not exit.
template <typename Check>
int exit_status_without_room_for_threads(Check&& check) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace pull::testing
