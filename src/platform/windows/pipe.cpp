/*
 * Wraps the handles of an anonymous pipe as owned, movable byte readers and writers. Each pipe_end
 * closes its handle when destroyed, when closed, or when another end is moved into it. A
 * moved-from end holds null, so a handle is never closed twice. Reads may be bounded by a stall
 * limit, and a broken pipe reads as the end of input. make_pipe creates both ends and names them
 * for failure messages.
 */
#include "platform/windows/pipe.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/wait_limits.hpp"
#include "platform/windows/os_error.hpp"

namespace pull::platform {

namespace {

// The largest transfer one ReadFile or WriteFile call takes.
constexpr std::size_t max_transfer = 0xFFFFFFFF;

DWORD transfer_size(std::size_t size) { return static_cast<DWORD>(std::min(size, max_transfer)); }

error closed_failure(std::string_view operation, std::string_view name) {
  return error(std::string(operation) + " " + std::string(name) + ": file already closed");
}

}  // namespace

pipe_end::~pipe_end() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

pipe_end::pipe_end(pipe_end&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)), stall_(other.stall_) {}

pipe_end& pipe_end::operator=(pipe_end&& other) noexcept {
  if (this != &other) {
    // The handle this end held is closed before it takes the other's, so that handle is not left
    // open.
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    name_ = std::move(other.name_);
    stall_ = other.stall_;
  }
  return *this;
}

result<std::size_t> pipe_end::read(std::span<char> buffer) {
  if (handle_ == nullptr) return fail(closed_failure("read", name_));
  if (stall_.count() > 0) {
    // An anonymous pipe has no waiting with a time-out: it is looked into,
    // with pauses growing to 50 ms, until bytes wait or the pipe ends.
    const auto deadline = std::chrono::steady_clock::now() + stall_;
    DWORD pause = 0;
    for (;;) {
      DWORD available = 0;
      // A failed peek also leaves the loop, so ReadFile below reports the broken pipe or the error
      // itself.
      if (!PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr) || available > 0) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail(stall_failure("read", name_, stall_, "received"));
      }
      Sleep(pause);
      // The pauses run 0, 1, 2, 4, 8, 16 and 32 ms, then 50 ms each time after that.
      pause = pause == 0 ? 1 : std::min<DWORD>(pause * 2, 50);
    }
  }
  DWORD n = 0;
  if (ReadFile(handle_, buffer.data(), transfer_size(buffer.size()), &n, nullptr)) return n;
  const DWORD code = GetLastError();
  // A closed writing end is reported as a zero count, the end of input, not as a failure.
  if (code == ERROR_BROKEN_PIPE) return 0;
  return fail(os_error("read", name_, code));
}

status pipe_end::write(std::string_view bytes) {
  if (handle_ == nullptr) return fail(closed_failure("write", name_));
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(handle_, bytes.data(), transfer_size(bytes.size()), &n, nullptr)) {
      return fail(os_error("write", name_, GetLastError()));
    }
    // WriteFile may move fewer bytes than asked, so the loop sends the rest.
    bytes.remove_prefix(n);
  }
  return {};
}

status pipe_end::close() {
  if (handle_ == nullptr) return {};
  // The handle is gone even when CloseHandle reports a failure.
  if (!CloseHandle(std::exchange(handle_, nullptr))) return fail(os_error("close", name_, GetLastError()));
  return {};
}

std::expected<pipe_pair, std::uint32_t> make_pipe() {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!CreatePipe(&reader, &writer, nullptr, 0)) return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  return pipe_pair{pipe_end(reader, "|0"), pipe_end(writer, "|1")};
}

}  // namespace pull::platform
