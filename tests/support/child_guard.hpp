// A child process a test starts, ended and reaped on every path out of the
// test: when the test has not waited for it, the destructor kills it and
// waits, so no failed assertion leaves it running or unreaped.
#pragma once

#include <sys/types.h>

namespace pull::testing {

class child_guard {
 public:
  child_guard() = default;
  explicit child_guard(pid_t pid) : pid_(pid) {}
  ~child_guard();
  child_guard(const child_guard&) = delete;
  child_guard& operator=(const child_guard&) = delete;

  // Waits for the child to end; gives its exit status, 128 plus the signal
  // number when a signal ended it, -1 when there is no child.
  int wait();
  // The ended child's peak resident set in KiB, as the kernel counted it.
  long peak_kib() const { return peak_kib_; }

 private:
  pid_t pid_ = -1;
  long peak_kib_ = 0;
};

}  // namespace pull::testing
