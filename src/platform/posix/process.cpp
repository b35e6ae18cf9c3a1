/*
 * Thin wrappers over POSIX and glibc for the process's arguments, standard output, environment,
 * randomness and processor count. The two allocator settings act only when built against glibc.
 */
#include "platform/process.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/posix/os_error.hpp"

namespace pull::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

result<std::size_t> write_standard_output(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A short write only advances `written`, and the loop sends the rest; EINTR retries, so
    // success means every byte went out.
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error("write", "/dev/stdout", errno));
    written += static_cast<std::size_t>(n);
  }
  return written;
}

void exit_process(int status) { std::exit(status); }

std::optional<std::string> environment_variable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

result<std::uint32_t> random_number() {
  std::uint32_t v = 0;
  for (;;) {
    ssize_t n = ::getrandom(&v, sizeof v, 0);
    // getrandom may fill fewer bytes than asked or be interrupted; anything short of all sizeof v
    // bytes is retried, and only another error fails.
    if (n == static_cast<ssize_t>(sizeof v)) return v;
    if (n < 0 && errno != EINTR) return fail(os_error("getrandom", "", errno));
  }
}

unsigned available_processors() {
  // The mask is asked for in a set large enough for every processor the
  // system may have.
  const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  // For example, 8 configured processors give a set sized for 72; sched_getaffinity fails when the
  // set is smaller than the kernel's mask.
  const std::size_t count = static_cast<std::size_t>(std::max(configured, 1L)) + 64;
  cpu_set_t* set = CPU_ALLOC(count);
  if (set != nullptr) {
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    const int allowed = ::sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (allowed > 0) return static_cast<unsigned>(allowed);
  }
  // Reached when allocation or the affinity call fails or the mask counts none;
  // hardware_concurrency may give 0, hence the floor of 1.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void use_one_heap() {
#if defined(__GLIBC__)
  (void)::mallopt(M_ARENA_MAX, 1);  // a setting the allocator may refuse; nothing depends on it
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  // glibc keeps freed pages inside its heaps until told.
  malloc_trim(0);
#endif
}

}  // namespace pull::platform
