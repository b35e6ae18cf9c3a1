/*
 * Opens TCP connections by trying each address getaddrinfo resolves, each on a non-blocking socket
 * whose connect is bounded by the limits' connect time. Reads and writes call the system first and
 * wait through wait_ready only on EAGAIN, bounded by the stall limit, so buffered data never
 * waits. shut_down only ends traffic, so that a reader blocked elsewhere returns; close releases
 * the descriptor once.
 */
#include "platform/tcp_connection.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/descriptor_wait.hpp"
#include "platform/posix/os_error.hpp"

namespace pull::platform {

namespace {

// Connects the non-blocking socket, waiting at most `limit`: the attempt
// goes on and its outcome is there once the socket can be written. Gives 0
// or the error number (ETIMEDOUT when the limit passed).
int connect_socket(int socket, const addrinfo& address, std::chrono::milliseconds limit) {
  if (::connect(socket, address.ai_addr, address.ai_addrlen) == 0) return 0;
  // EINTR counts like EINPROGRESS: the interrupted connect goes on, and its outcome is read the
  // same way.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (const int waited = wait_ready(socket, POLLOUT, limit); waited != 0) return waited;
  int outcome = 0;
  socklen_t length = sizeof outcome;
  // SO_ERROR holds the connect's result once the socket is writable: 0 on success, else an error
  // number such as ECONNREFUSED.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) return errno;
  return outcome;
}

// A connected socket to the address, or the error number.
std::pair<int, int> open_socket(const addrinfo& address, std::chrono::milliseconds limit) {
  const int socket =
      ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (socket < 0) return {-1, errno};
  const int failure = connect_socket(socket, address, limit);
  // On failure the socket is closed here, so the caller gets either a connected descriptor or -1
  // with the reason.
  if (failure == 0) return {socket, 0};
  ::close(socket);
  return {-1, failure};
}

class posix_tcp_connection final : public tcp_connection {
 public:
  // The socket is non-blocking: every wait goes through wait_ready, bounded
  // by the stall limit.
  posix_tcp_connection(int socket, std::string address, std::chrono::milliseconds stall)
      : socket_(socket), name_("tcp " + std::move(address)), stall_(stall) {}
  ~posix_tcp_connection() override { (void)close(); }  // destructor: nobody to tell

  result<std::size_t> read(std::span<char> buffer) override {
    if (socket_ < 0) return fail(closed_failure("read"));
    for (;;) {
      const ssize_t n = ::recv(socket_, buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error("read", name_, errno));
      // Only EAGAIN or EWOULDBLOCK reach here, meaning no data yet; after POLLIN the loop calls
      // recv again.
      const int waited = wait_ready(socket_, POLLIN, stall_);
      if (waited == ETIMEDOUT) return fail(stall_failure("read", name_, stall_, "received"));
      if (waited != 0) return fail(os_error("read", name_, waited));
    }
  }

  status write(std::string_view bytes) override {
    if (socket_ < 0) return fail(closed_failure("write"));
    while (!bytes.empty()) {
      const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const int waited = wait_ready(socket_, POLLOUT, stall_);
        if (waited == ETIMEDOUT) return fail(stall_failure("write", name_, stall_, "sent"));
        if (waited != 0) return fail(os_error("write", name_, waited));
        continue;
      }
      if (n < 0) return fail(os_error("write", name_, errno));
      // A partial send drops only what was accepted; the rest is retried, waiting for POLLOUT
      // whenever the socket buffer is full.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void shut_down() override {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }

  void set_stall_limit(std::chrono::milliseconds limit) override { stall_ = limit; }

  status close() override {
    if (socket_ < 0) return {};
    // socket_ becomes -1 before close runs, so a failed close is never repeated, and later reads
    // and writes report a closed connection.
    if (::close(std::exchange(socket_, -1)) != 0) return fail(os_error("close", name_, errno));
    return {};
  }

 private:
  error closed_failure(std::string_view operation) const { return closed_connection_failure(operation, name_); }

  int socket_;
  std::string name_;
  std::chrono::milliseconds stall_;
};

}  // namespace

result<std::unique_ptr<tcp_connection>> tcp_connection::connect(const std::string& host, std::uint16_t port,
                                                                const wait_limits& limits) {
  const std::string address = host_port(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The port goes to getaddrinfo as decimal text, and AF_UNSPEC lets it return IPv4 and IPv6
  // addresses alike.
  const int lookup = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) {
    // With EAI_SYSTEM the cause is in errno; other codes get their text from gai_strerror.
    const char* reason = lookup == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(lookup);
    return fail("dial tcp " + address + ": " + reason);
  }
  // The first failure is the one reported when no address answers.
  int first_failure = 0;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto [socket, failure] = open_socket(*a, limits.connect);
    if (socket >= 0) {
      ::freeaddrinfo(found);
      return std::make_unique<posix_tcp_connection>(socket, address, limits.stall);
    }
    // Only the first failing address sets this: a refusal on an IPv6 address followed by a timeout
    // on IPv4 reports the refusal.
    if (first_failure == 0) first_failure = failure;
  }
  ::freeaddrinfo(found);
  return fail(os_error("dial", "tcp " + address, first_failure));
}

}  // namespace pull::platform
