/*
 * Wraps pipe descriptors as byte streams, each owning its descriptor and closing it when
 * destroyed. With a stall limit set, a read and each chunk of a write first wait through
 * wait_ready. A timeout there becomes stall_failure's text and any other wait error becomes
 * os_error. Interrupted system calls are retried. make_pipe creates both ends close-on-exec and
 * names them for failure texts.
 */
#include "platform/posix/pipe.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/posix/descriptor_wait.hpp"
#include "platform/posix/os_error.hpp"
#include "platform/wait_limits.hpp"

namespace pull::platform {

namespace {

error closed_failure(std::string_view operation, std::string_view name) {
  return error(std::string(operation) + " " + std::string(name) + ": file already closed");
}

}  // namespace

pipe_end::~pipe_end() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

pipe_end::pipe_end(pipe_end&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), name_(std::move(other.name_)), stall_(other.stall_) {}

// Closes the descriptor this end held before taking the other's; the other is left at -1, so its
// destructor closes nothing.
pipe_end& pipe_end::operator=(pipe_end&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    name_ = std::move(other.name_);
    stall_ = other.stall_;
  }
  return *this;
}

result<std::size_t> pipe_end::read(std::span<char> buffer) {
  if (descriptor_ < 0) return fail(closed_failure("read", name_));
  if (stall_.count() > 0) {
    const int waited = wait_ready(descriptor_, POLLIN, stall_);
    if (waited == ETIMEDOUT) return fail(stall_failure("read", name_, stall_, "received"));
    if (waited != 0) return fail(os_error("read", name_, waited));
  }
  for (;;) {
    // A return of 0 means end of file, once every writing end is closed, and is passed on as a
    // 0-byte read.
    const ssize_t n = ::read(descriptor_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_error("read", name_, errno));
  }
}

status pipe_end::write(std::string_view bytes) {
  if (descriptor_ < 0) return fail(closed_failure("write", name_));
  while (!bytes.empty()) {
    // With a bound, at most PIPE_BUF bytes go at a time once there is room
    // for them, so that the write itself never waits.
    std::size_t size = bytes.size();
    if (stall_.count() > 0) {
      const int waited = wait_ready(descriptor_, POLLOUT, stall_);
      if (waited == ETIMEDOUT) return fail(stall_failure("write", name_, stall_, "sent"));
      if (waited != 0) return fail(os_error("write", name_, waited));
      size = std::min<std::size_t>(size, PIPE_BUF);
    }
    const ssize_t n = ::write(descriptor_, bytes.data(), size);
    // An interrupted write moved nothing, so the same bytes are tried again; a partial write drops
    // only the bytes that went.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error("write", name_, errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

status pipe_end::close() {
  if (descriptor_ < 0) return {};
  // The descriptor is gone even when close reports a failure.
  if (::close(std::exchange(descriptor_, -1)) != 0) return fail(os_error("close", name_, errno));
  return {};
}

std::expected<pipe_pair, int> make_pipe() {
  int descriptors[2];
  // On failure the raw errno is given back, not an error value.
  if (::pipe2(descriptors, O_CLOEXEC) != 0) return std::unexpected(errno);
  return pipe_pair{pipe_end(descriptors[0], "|0"), pipe_end(descriptors[1], "|1")};
}

}  // namespace pull::platform
