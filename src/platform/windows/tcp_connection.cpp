// TCP connections through Winsock.
#include "platform/tcp_connection.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <utility>

#include "platform/windows/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

namespace {

// Starts Winsock once for the process; gives 0 or the error code.
int start_winsock() {
  // The outcome is kept, so a failed start is reported again on each later call without another
  // try.
  static std::once_flag once;
  static int outcome = 0;
  std::call_once(once, [] {
    WSADATA data;
    outcome = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return outcome;
}

// The largest transfer one send or recv call takes.
int transfer_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// Waits until the socket can be read (or written, or a connection attempt
// has ended), at most `limit` (zero: no limit). Gives 0 when ready,
// WSAETIMEDOUT when the limit passed, else the error code.
int wait_socket(SOCKET s, bool for_writing, std::chrono::milliseconds limit) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval timeout{};
  // E.g. 2500 ms gives 2 s and 500000 µs. A zero limit passes a null timeout, so select waits
  // without end and never gives WSAETIMEDOUT.
  timeout.tv_sec = static_cast<long>(limit.count() / 1000);
  timeout.tv_usec = static_cast<long>(limit.count() % 1000 * 1000);
  // Winsock ignores the first argument. The failed set reports a connection attempt that did not
  // succeed, ending the wait as select would for readiness.
  const int n = select(0, for_writing ? nullptr : &ready, for_writing ? &ready : nullptr, &failed,
                       limit.count() > 0 ? &timeout : nullptr);
  if (n == SOCKET_ERROR) return WSAGetLastError();
  if (n == 0) return WSAETIMEDOUT;
  return 0;
}

// A connected, non-blocking socket to the address, not inherited by
// programs started later, or the error code; the attempt waits at most
// `limit`.
std::pair<SOCKET, int> open_socket(const ADDRINFOW& address, std::chrono::milliseconds limit) {
  // Not inheritable from creation, so no process started meanwhile gets the socket.
  const SOCKET s =
      WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return {INVALID_SOCKET, WSAGetLastError()};
  u_long non_blocking = 1;
  int failure = 0;
  // Made non-blocking before connect, so connect returns at once and the wait below bounds the
  // attempt.
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    failure = WSAGetLastError();
  } else if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    failure = WSAGetLastError();
    // WSAEWOULDBLOCK means the connect is under way: wait until it is writable or has failed,
    // within the limit.
    if (failure == WSAEWOULDBLOCK) failure = wait_socket(s, true, limit);
    if (failure == 0) {
      int outcome = 0;
      int length = sizeof outcome;
      // SO_ERROR holds the finished attempt's outcome: 0 when connected, else its error code.
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&outcome), &length) != 0) {
        failure = WSAGetLastError();
      } else {
        failure = outcome;
      }
    }
  }
  if (failure == 0) return {s, 0};
  // On any failure the socket is closed here, and only INVALID_SOCKET with the code goes back.
  closesocket(s);
  return {INVALID_SOCKET, failure};
}

class windows_tcp_connection final : public tcp_connection {
 public:
  // The socket is non-blocking: every wait goes through wait_socket, bounded
  // by the stall limit.
  windows_tcp_connection(SOCKET socket, std::string address, std::chrono::milliseconds stall)
      : socket_(socket), name_("tcp " + std::move(address)), stall_(stall) {}
  ~windows_tcp_connection() override { (void)close(); }  // destructor: nobody to tell

  result<std::size_t> read(std::span<char> buffer) override {
    // After close, reads and writes fail instead of touching an invalid socket.
    if (socket_ == INVALID_SOCKET) return fail(closed_failure("read"));
    for (;;) {
      const int n = recv(socket_, buffer.data(), transfer_size(buffer.size()), 0);
      // A 0 from recv is the peer's orderly close, passed on as 0 bytes.
      if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
      const int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK) return fail(os_error("read", name_, code));
      // Would block: wait for data up to the stall limit, then call recv again.
      const int waited = wait_socket(socket_, false, stall_);
      if (waited == WSAETIMEDOUT) return fail(stall_failure("read", name_, stall_, "received"));
      if (waited != 0) return fail(os_error("read", name_, waited));
    }
  }

  status write(std::string_view bytes) override {
    if (socket_ == INVALID_SOCKET) return fail(closed_failure("write"));
    while (!bytes.empty()) {
      // send may take only part of the bytes; the rest goes in later rounds.
      const int n = send(socket_, bytes.data(), transfer_size(bytes.size()), 0);
      if (n == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) return fail(os_error("write", name_, code));
        const int waited = wait_socket(socket_, true, stall_);
        if (waited == WSAETIMEDOUT) return fail(stall_failure("write", name_, stall_, "sent"));
        if (waited != 0) return fail(os_error("write", name_, waited));
        continue;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void shut_down() override {
    // Ends both directions but keeps the socket for close; does nothing once closed.
    if (socket_ != INVALID_SOCKET) shutdown(socket_, SD_BOTH);
  }

  // Takes effect from the next wait.
  void set_stall_limit(std::chrono::milliseconds limit) override { stall_ = limit; }

  status close() override {
    if (socket_ == INVALID_SOCKET) return {};
    // socket_ is marked closed before closesocket's result is known, so a second close, the
    // destructor's included, does nothing even after a failure.
    if (closesocket(std::exchange(socket_, INVALID_SOCKET)) != 0) {
      return fail(os_error("close", name_, WSAGetLastError()));
    }
    return {};
  }

 private:
  error closed_failure(std::string_view operation) const { return closed_connection_failure(operation, name_); }

  SOCKET socket_;
  std::string name_;
  std::chrono::milliseconds stall_;
};

}  // namespace

result<std::unique_ptr<tcp_connection>> tcp_connection::connect(const std::string& host, std::uint16_t port,
                                                                const wait_limits& limits) {
  const std::string address = host_port(host, port);
  // Winsock is started on first use.
  if (const int started = start_winsock(); started != 0) return fail(os_error("dial", "tcp " + address, started));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  // The port is passed as its decimal text, e.g. 22 as L"22".
  const int lookup = GetAddrInfoW(to_wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
  if (lookup != 0) return fail(os_error("dial", "tcp " + address, lookup));
  // The first failure is the one reported when no address answers.
  int first_failure = 0;
  // Addresses are tried in the order the lookup gave, each with the full connect limit, so the
  // total wait can be a multiple of it.
  for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
    const auto [socket, failure] = open_socket(*a, limits.connect);
    if (socket != INVALID_SOCKET) {
      // The lookup's list is freed on both the success and the failure exit.
      FreeAddrInfoW(found);
      return std::make_unique<windows_tcp_connection>(socket, address, limits.stall);
    }
    if (first_failure == 0) first_failure = failure;
  }
  FreeAddrInfoW(found);
  return fail(os_error("dial", "tcp " + address, first_failure));
}

}  // namespace pull::platform
