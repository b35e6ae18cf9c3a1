// Running a check where the system refuses every thread: in a child process
// whose address space has no room left for another thread's stack.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <thread>

namespace pull::testing {

// The exit status of a child process that runs `check` (its result the
// status) once the limit is set: 2 where the limit can't be set, -1 where
// the child did not exit.
template <typename Check>
int exit_status_without_room_for_threads(Check&& check) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The stacks of threads that ended before the fork are kept for new
    // ones, without asking the system for room: threads that never end
    // take them first.
    for (int i = 0; i < 16; ++i) {
      std::thread([] {
        for (;;) ::pause();
      }).detach();
    }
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
