/*
 * Connects to the SSH agent's Unix stream socket named by SSH_AUTH_SOCK. Each request written
 * restarts one deadline. Every read before the next write waits only for what remains of it, so
 * the whole reply, however many reads it takes, must arrive within the limit.
 */
#include "platform/ssh_agent_stream.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/descriptor_wait.hpp"
#include "platform/posix/os_error.hpp"
#include "platform/process.hpp"

namespace pull::platform {

namespace {

using clock_type = std::chrono::steady_clock;

class socket_agent_stream final : public agent_stream {
 public:
  // The deadline also runs from construction, so a read before any write is bounded too.
  socket_agent_stream(int socket, std::string path, std::chrono::milliseconds reply_limit)
      : socket_(socket), name_("unix " + std::move(path)), reply_limit_(reply_limit),
        deadline_(clock_type::now() + reply_limit) {}
  ~socket_agent_stream() override { ::close(socket_); }

  result<std::size_t> read(std::span<char> buffer) override {
    for (;;) {
      if (reply_limit_.count() > 0) {
        // Rounding up keeps a remainder under one millisecond from counting as expired; with a
        // 30-second limit and 29.9995 s gone, 1 ms is left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_type::now());
        if (left.count() <= 0) return fail(agent_silence("read " + name_, reply_limit_));
        const int waited = wait_ready(socket_, POLLIN, left);
        if (waited == ETIMEDOUT) return fail(agent_silence("read " + name_, reply_limit_));
        if (waited != 0) return fail(os_error("read", name_, waited));
      }
      const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(os_error("read", name_, errno));
    }
  }

  status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a send to an agent that has gone into EPIPE instead of SIGPIPE.
      const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error("write", name_, errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // The reply's time runs from the request.
    deadline_ = clock_type::now() + reply_limit_;
    return {};
  }

 private:
  int socket_;
  std::string name_;
  std::chrono::milliseconds reply_limit_;
  clock_type::time_point deadline_;
};

}  // namespace

result<std::unique_ptr<agent_stream>> open_agent_stream(std::chrono::milliseconds reply_limit) {
  const std::optional<std::string> path = environment_variable("SSH_AUTH_SOCK");
  if (!path || path->empty()) return fail("SSH_AUTH_SOCK is not set");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room in sun_path for its terminating NUL, which memcpy copies along with
  // it.
  if (path->size() >= sizeof address.sun_path) return fail("SSH_AUTH_SOCK names a path that is too long");
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return fail(os_error("dial", "unix " + *path, errno));
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved first, since close may overwrite it.
    const int failure = errno;
    ::close(s);
    return fail(os_error("dial", "unix " + *path, failure));
  }
  // The socket's ownership moves to the stream, whose destructor closes it.
  return std::unique_ptr<agent_stream>(new socket_agent_stream(s, *path, reply_limit));
}

}  // namespace pull::platform
