// TCP connections through Winsock.
#include "platform/tcp_connection.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

#include "platform/windows/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

namespace {

// Starts Winsock once for the process; gives 0 or the error code.
int start_winsock() {
  static std::once_flag once;
  static int outcome = 0;
  std::call_once(once, [] {
    WSADATA data;
    outcome = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return outcome;
}

// "host:port", an IPv6 address in brackets.
std::string host_port(const std::string& host, std::uint16_t port) {
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return shown + ":" + std::to_string(port);
}

// The largest transfer one send or recv call takes.
int transfer_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// A connected socket to the address, not inherited by programs started
// later, or the error code.
std::pair<SOCKET, int> open_socket(const ADDRINFOW& address) {
  const SOCKET s =
      WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return {INVALID_SOCKET, WSAGetLastError()};
  if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return {s, 0};
  const int failure = WSAGetLastError();
  closesocket(s);
  return {INVALID_SOCKET, failure};
}

class windows_tcp_connection final : public tcp_connection {
 public:
  windows_tcp_connection(SOCKET socket, std::string address) : socket_(socket), name_("tcp " + std::move(address)) {}
  ~windows_tcp_connection() override { (void)close(); }  // destructor: nobody to tell

  result<std::size_t> read(std::span<char> buffer) override {
    if (socket_ == INVALID_SOCKET) return fail(closed_failure("read"));
    const int n = recv(socket_, buffer.data(), transfer_size(buffer.size()), 0);
    if (n == SOCKET_ERROR) return fail(os_error("read", name_, WSAGetLastError()));
    return static_cast<std::size_t>(n);
  }

  status write(std::string_view bytes) override {
    if (socket_ == INVALID_SOCKET) return fail(closed_failure("write"));
    while (!bytes.empty()) {
      const int n = send(socket_, bytes.data(), transfer_size(bytes.size()), 0);
      if (n == SOCKET_ERROR) return fail(os_error("write", name_, WSAGetLastError()));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  status close() override {
    if (socket_ == INVALID_SOCKET) return {};
    if (closesocket(std::exchange(socket_, INVALID_SOCKET)) != 0) {
      return fail(os_error("close", name_, WSAGetLastError()));
    }
    return {};
  }

 private:
  error closed_failure(std::string_view operation) const {
    return error(std::string(operation) + " " + name_ + ": use of closed network connection");
  }

  SOCKET socket_;
  std::string name_;
};

}  // namespace

result<std::unique_ptr<tcp_connection>> tcp_connection::connect(const std::string& host, std::uint16_t port) {
  const std::string address = host_port(host, port);
  if (const int started = start_winsock(); started != 0) return fail(os_error("dial", "tcp " + address, started));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const int lookup = GetAddrInfoW(to_wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
  if (lookup != 0) return fail(os_error("dial", "tcp " + address, lookup));
  // The first failure is the one reported when no address answers.
  int first_failure = 0;
  for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
    const auto [socket, failure] = open_socket(*a);
    if (socket != INVALID_SOCKET) {
      FreeAddrInfoW(found);
      return std::make_unique<windows_tcp_connection>(socket, address);
    }
    if (first_failure == 0) first_failure = failure;
  }
  FreeAddrInfoW(found);
  return fail(os_error("dial", "tcp " + address, first_failure));
}

}  // namespace pull::platform
