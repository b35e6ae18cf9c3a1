// Programs started with posix_spawn. Writing to a pipe whose reader has gone
// must fail rather than kill this process, so the first start sets SIGPIPE
// to be ignored process-wide; the programs started get its default action
// back.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <expected>
#include <mutex>
#include <optional>

#include "platform/posix/os_error.hpp"
#include "platform/posix/pipe.hpp"
#include "platform/wait_limits.hpp"

extern char** environ;

namespace pull::platform {

namespace {

void ignore_broken_pipe_signal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The child's ends of its standard streams and this process's ends; an end
// that stays closed stands for the null device.
struct stream_pipes {
  pipe_end child_input, child_output, child_error;
  pipe_end input{-1, "|1"}, output{-1, "|0"}, error_output{-1, "|0"};
};

// The pipes the options ask for, or the error number.
std::expected<stream_pipes, int> make_stream_pipes(const child_options& options) {
  stream_pipes pipes;
  if (!options.null_input) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    pipes.child_input = std::move(p->reader);
    pipes.input = std::move(p->writer);
  }
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  pipes.output = std::move(out->reader);
  pipes.child_output = std::move(out->writer);
  if (!options.null_error) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    pipes.error_output = std::move(p->reader);
    pipes.child_error = std::move(p->writer);
  }
  pipes.input.set_stall_limit(options.stall_limit);
  pipes.output.set_stall_limit(options.stall_limit);
  return pipes;
}

// Each standard stream of the child from its pipe end, or from the null
// device when it has none. dup2 clears close-on-exec on the copy.
int add_stream(posix_spawn_file_actions_t& actions, const pipe_end& end, int target, int null_flags) {
  if (end.descriptor() < 0) return ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
  return ::posix_spawn_file_actions_adddup2(&actions, end.descriptor(), target);
}

// The reading end of the program's standard error, which processes the
// program started may hold open after it ended. Once the program has ended,
// a read takes only what the pipe holds at once and otherwise gives the end
// of the stream, and reads end for good a second after the end: nothing can
// keep a reader waiting then.
class error_stream final : public byte_reader {
 public:
  error_stream() = default;
  error_stream(pipe_end pipe, pipe_pair wake) : pipe_(std::move(pipe)), wake_(std::move(wake)) {}

  bool is_open() const { return pipe_.descriptor() >= 0; }

  result<std::size_t> read(std::span<char> buffer) override {
    if (pipe_.descriptor() < 0) return pipe_.read(buffer);  // its closed failure
    for (;;) {
      const bool ended = ended_.load(std::memory_order_acquire);
      if (ended && clock::now() >= reads_end_) return std::size_t{0};
      pollfd wanted[2] = {{pipe_.descriptor(), POLLIN, 0}, {wake_.reader.descriptor(), POLLIN, 0}};
      const int n = ::poll(wanted, ended ? 1 : 2, ended ? 0 : -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error("read", "|0", errno));
      if (n == 0) return std::size_t{0};
      if (wanted[0].revents != 0) return pipe_.read(buffer);
    }
  }

  // Called by the thread that waited for the program, while a read may be
  // waiting in another.
  void program_ended() {
    if (!is_open() || ended_.load(std::memory_order_acquire)) return;
    reads_end_ = clock::now() + program_output_linger;
    ended_.store(true, std::memory_order_release);
    const char byte = 0;
    (void)wake_.writer.write(std::string_view(&byte, 1));  // the flag alone still ends the next read
  }

  status close() { return pipe_.close(); }

 private:
  using clock = std::chrono::steady_clock;

  pipe_end pipe_;
  pipe_pair wake_;
  std::atomic<bool> ended_{false};
  clock::time_point reads_end_;
};

// Spawns the program and gives its process id, or the error number.
int spawn(const std::string& path, const std::vector<std::string>& arguments, const stream_pipes& pipes, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  int rc = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = add_stream(actions, pipes.child_input, STDIN_FILENO, O_RDONLY);
  if (rc == 0) rc = add_stream(actions, pipes.child_output, STDOUT_FILENO, O_WRONLY);
  if (rc == 0) rc = add_stream(actions, pipes.child_error, STDERR_FILENO, O_WRONLY);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  if (rc == 0) rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc;
}

class posix_child final : public child_process {
 public:
  posix_child(pid_t pid, std::string path, stream_pipes pipes, pipe_pair wake)
      : pid_(pid),
        path_(std::move(path)),
        input_(std::move(pipes.input)),
        output_(std::move(pipes.output)),
        error_output_(std::move(pipes.error_output), std::move(wake)),
        has_error_output_(error_output_.is_open()) {}

  // A program nobody waited for is stopped, so that it leaves no zombie.
  ~posix_child() override {
    if (exit_status_) return;
    (void)terminate();  // destructor: nobody to tell
    (void)wait();       // likewise
  }

  byte_writer& input() override { return input_; }
  byte_reader& output() override { return output_; }
  byte_reader* error_output() override { return has_error_output_ ? &error_output_ : nullptr; }

  status close_input() override { return input_.close(); }
  status close_output() override { return output_.close(); }
  status close_error_output() override { return error_output_.close(); }

  status terminate() override {
    // Once waited for, the process id may belong to another process.
    if (exit_status_) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(os_error("kill", path_, errno));
    return {};
  }

  // A program ended by a signal gives 128 plus the signal's number.
  result<int> wait() override {
    if (exit_status_) return *exit_status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
      if (errno != EINTR) return fail(os_error("wait", path_, errno));
    }
    exit_status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
    error_output_.program_ended();
    return *exit_status_;
  }

 private:
  pid_t pid_;
  std::string path_;
  pipe_end input_, output_;
  error_stream error_output_;
  bool has_error_output_;
  std::optional<int> exit_status_;
};

}  // namespace

result<std::unique_ptr<child_process>> child_process::start(const std::string& path,
                                                            const std::vector<std::string>& arguments,
                                                            const child_options& options) {
  ignore_broken_pipe_signal();
  auto pipes = make_stream_pipes(options);
  if (!pipes) return fail(os_error("fork/exec", path, pipes.error()));
  // Written to when the program has ended, to wake a reader of its error stream.
  auto wake = make_pipe();
  if (!wake) return fail(os_error("fork/exec", path, wake.error()));
  pid_t pid = 0;
  // On failure the pipes close with `pipes`; on success the child's ends do.
  const int rc = spawn(path, arguments, *pipes, pid);
  if (rc != 0) return fail(os_error("fork/exec", path, rc));
  return std::make_unique<posix_child>(pid, path, std::move(*pipes), std::move(*wake));
}

}  // namespace pull::platform
