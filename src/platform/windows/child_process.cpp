// Programs started with CreateProcessW. Only the child's ends of its
// standard streams are inherited, named in the start's handle list.
#include "platform/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <optional>

#include "platform/windows/os_error.hpp"
#include "platform/wait_limits.hpp"
#include "platform/windows/pipe.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

namespace {

// The exit code a terminated program gets.
constexpr UINT terminated_exit_code = 1;

// One word of a command line, quoted so that the system's splitting rules
// give it back: backslashes count double only before a quote or the closing
// quote.
std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    quoted.push_back(c);
    backslashes = 0;
  }
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string command_line(const std::string& path, const std::vector<std::string>& arguments) {
  std::string line = quote_argument(path);
  for (const std::string& argument : arguments) line += " " + quote_argument(argument);
  return line;
}

// The child's ends of its standard streams (pipe ends or the null device)
// and this process's ends; an end of ours that stays closed stands for the
// null device.
struct stream_handles {
  pipe_end child_input, child_output, child_error;
  pipe_end input{nullptr, "|1"}, output{nullptr, "|0"}, error_output{nullptr, "|0"};
};

std::expected<pipe_end, DWORD> open_null_device(DWORD access) {
  const HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  return pipe_end(h, "NUL");
}

// The child's end of one stream: a pipe whose other end is ours, or the
// null device.
std::expected<void, DWORD> make_stream(bool null_device, bool child_reads, pipe_end& child, pipe_end& ours) {
  if (null_device) {
    auto device = open_null_device(child_reads ? GENERIC_READ : GENERIC_WRITE);
    if (!device) return std::unexpected(device.error());
    child = std::move(*device);
  } else {
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    child = std::move(child_reads ? pipe->reader : pipe->writer);
    ours = std::move(child_reads ? pipe->writer : pipe->reader);
  }
  if (!SetHandleInformation(child.handle(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return std::unexpected(GetLastError());
  }
  return {};
}

std::expected<stream_handles, DWORD> make_stream_handles(const child_options& options) {
  stream_handles s;
  auto made = make_stream(options.null_input, true, s.child_input, s.input);
  if (made) made = make_stream(false, false, s.child_output, s.output);
  if (made) made = make_stream(options.null_error, false, s.child_error, s.error_output);
  if (!made) return std::unexpected(made.error());
  s.output.set_stall_limit(options.stall_limit);
  return s;
}

// An attribute list naming the handles the child inherits.
class inherited_handles {
 public:
  explicit inherited_handles(const stream_handles& s)
      : handles_{s.child_input.handle(), s.child_output.handle(), s.child_error.handle()} {}
  ~inherited_handles() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }
  inherited_handles(const inherited_handles&) = delete;
  inherited_handles& operator=(const inherited_handles&) = delete;

  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, DWORD> make() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return std::unexpected(GetLastError());
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, sizeof handles_, nullptr,
                                   nullptr)) {
      return std::unexpected(GetLastError());
    }
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

  HANDLE handles_[3];
  std::string storage_;
  bool initialized_ = false;
};

// The reading end of the program's standard error, which processes the
// program started may hold open after it ended. An anonymous pipe has no
// wait that another thread can end, so a read looks into the pipe, with
// pauses growing to 50 ms, until bytes wait or it ends; once the program has
// ended, a read that finds nothing waiting gives the end of the stream, and
// reads end for good a second after the end.
class error_stream final : public byte_reader {
 public:
  explicit error_stream(pipe_end pipe) : pipe_(std::move(pipe)) {}

  bool is_open() const { return pipe_.is_open(); }

  result<std::size_t> read(std::span<char> buffer) override {
    if (!pipe_.is_open() || buffer.empty()) return pipe_.read(buffer);
    DWORD pause = 0;
    for (;;) {
      const bool ended = ended_.load(std::memory_order_acquire);
      if (ended && clock::now() >= reads_end_) return std::size_t{0};
      DWORD available = 0;
      // A failure (the pipe's end included) is the read's to report.
      if (!PeekNamedPipe(pipe_.handle(), nullptr, 0, nullptr, &available, nullptr) || available > 0) {
        return pipe_.read(buffer.first(std::min<std::size_t>(buffer.size(), std::max<DWORD>(available, 1))));
      }
      if (ended) return std::size_t{0};
      Sleep(pause);
      pause = pause == 0 ? 1 : std::min<DWORD>(pause * 2, 50);
    }
  }

  // Called by the thread that waited for the program, while a read may be
  // going on in another.
  void program_ended() {
    if (ended_.load(std::memory_order_acquire)) return;
    reads_end_ = clock::now() + program_output_linger;
    ended_.store(true, std::memory_order_release);
  }

  status close() { return pipe_.close(); }

 private:
  using clock = std::chrono::steady_clock;

  pipe_end pipe_;
  std::atomic<bool> ended_{false};
  clock::time_point reads_end_;
};

// Creates the process and gives its handle, or the system's error code.
std::expected<HANDLE, DWORD> create_process(const std::string& path, const std::vector<std::string>& arguments,
                                            const stream_handles& s) {
  inherited_handles inherited(s);
  auto attributes = inherited.make();
  if (!attributes) return std::unexpected(attributes.error());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = s.child_input.handle();
  startup.StartupInfo.hStdOutput = s.child_output.handle();
  startup.StartupInfo.hStdError = s.child_error.handle();
  startup.lpAttributeList = *attributes;
  const std::wstring application = to_wide(path);
  std::wstring line = to_wide(command_line(path, arguments));
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup.StartupInfo,
                      &created)) {
    return std::unexpected(GetLastError());
  }
  CloseHandle(created.hThread);
  return created.hProcess;
}

class windows_child final : public child_process {
 public:
  windows_child(HANDLE process, std::string path, stream_handles s)
      : process_(process),
        path_(std::move(path)),
        input_(std::move(s.input)),
        output_(std::move(s.output)),
        error_output_(std::move(s.error_output)),
        has_error_output_(error_output_.is_open()) {}

  // A program nobody waited for is stopped.
  ~windows_child() override {
    if (!exit_status_) (void)terminate();  // destructor: nobody to tell
    CloseHandle(process_);
  }

  byte_writer& input() override { return input_; }
  byte_reader& output() override { return output_; }
  byte_reader* error_output() override { return has_error_output_ ? &error_output_ : nullptr; }

  status close_input() override { return input_.close(); }
  status close_output() override { return output_.close(); }
  status close_error_output() override { return error_output_.close(); }

  // A terminated program's exit status is 1.
  status terminate() override {
    if (has_ended()) return {};
    if (TerminateProcess(process_, terminated_exit_code) || has_ended()) return {};
    return fail(os_error("terminate", path_, GetLastError()));
  }

  result<int> wait() override {
    if (exit_status_) return *exit_status_;
    if (WaitForSingleObject(process_, INFINITE) == WAIT_FAILED) return fail(os_error("wait", path_, GetLastError()));
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return fail(os_error("wait", path_, GetLastError()));
    exit_status_ = static_cast<int>(code);
    error_output_.program_ended();
    return *exit_status_;
  }

 private:
  bool has_ended() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

  HANDLE process_;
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
  auto handles = make_stream_handles(options);
  if (!handles) return fail(os_error("fork/exec", path, handles.error()));
  // The child's ends close with `handles`, whether the start succeeds or not.
  auto process = create_process(path, arguments, *handles);
  if (!process) return fail(os_error("fork/exec", path, process.error()));
  return std::make_unique<windows_child>(*process, path, std::move(*handles));
}

}  // namespace pull::platform
