// TCP connections on the POSIX side, against a listener of the test's own.
#include "platform/tcp_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/joined_thread.hpp"

namespace pull::platform {
namespace {

// A socket bound to a free port on 127.0.0.1, listening when asked.
class local_socket {
 public:
  explicit local_socket(bool listening) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(socket_, 1), 0);
    }
  }
  ~local_socket() { ::close(socket_); }
  local_socket(const local_socket&) = delete;
  local_socket& operator=(const local_socket&) = delete;

  int socket() const { return socket_; }
  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// Accepts one connection, answers "ping" with "pong" and hangs up.
void answer_ping(int listener) {
  const int peer = ::accept(listener, nullptr, nullptr);
  if (peer < 0) return;
  char request[4];
  EXPECT_EQ(::recv(peer, request, sizeof request, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(request, 4), "ping");
  EXPECT_EQ(::send(peer, "pong", 4, 0), 4);
  ::close(peer);
}

TEST(TcpConnection, ExchangesBytesAndClosesOnce) {
  local_socket listener(true);
  // Should the connection fail, shutting the listener down wakes the
  // server from its accept.
  testing::joined_thread server([&] { answer_ping(listener.socket()); },
                                [&] { ::shutdown(listener.socket(), SHUT_RDWR); });
  auto connection = tcp_connection::connect("localhost", listener.port());
  ASSERT_TRUE(connection) << connection.error().message();
  auto& c = **connection;
  EXPECT_TRUE(c.write("ping"));
  char reply[4];
  EXPECT_TRUE(read_full(c, reply));
  EXPECT_EQ(std::string(reply, 4), "pong");
  EXPECT_EQ(c.read(reply).value(), 0u);
  server.join();
  EXPECT_TRUE(c.close());
  EXPECT_TRUE(c.close());
  const std::string name = "tcp localhost:" + std::to_string(listener.port());
  auto n = c.read(reply);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "read " + name + ": use of closed network connection");
  auto written = c.write("x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write " + name + ": use of closed network connection");
}

TEST(TcpConnection, FailuresNameHostAndPort) {
  std::uint16_t free_port = local_socket(false).port();
  const struct {
    std::string host;
    std::uint16_t port;
    std::string message;
  } cases[] = {
      {"127.0.0.1", free_port, "dial tcp 127.0.0.1:" + std::to_string(free_port) + ": Connection refused"},
      {"no-such-host.invalid", 9418, "dial tcp no-such-host.invalid:9418: Name or service not known"},
  };
  for (const auto& c : cases) {
    auto connection = tcp_connection::connect(c.host, c.port);
    ASSERT_FALSE(connection) << c.host;
    EXPECT_EQ(connection.error().message(), c.message);
  }
}

}  // namespace
}  // namespace pull::platform
