// TCP connections on the POSIX side, against a listener of the test's own.
#include "platform/tcp_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/joined_thread.hpp"
#include "support/local_socket.hpp"

namespace pull::platform {
namespace {

using testing::local_socket;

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

// A listener whose queue is full and that never accepts: the system leaves
// further attempts unanswered, so the attempt ends at its limit.
TEST(TcpConnection, AnUnansweredAttemptEndsAtItsLimit) {
  local_socket listener(false);
  ASSERT_EQ(::listen(listener.socket(), 0), 0);
  std::vector<std::unique_ptr<tcp_connection>> queued;
  const wait_limits short_limits{.connect = std::chrono::milliseconds(500), .stall = std::chrono::seconds(1)};
  std::optional<error> timed_out;
  for (int i = 0; i < 8 && !timed_out; ++i) {
    auto connection = tcp_connection::connect("127.0.0.1", listener.port(), short_limits);
    if (connection) {
      queued.push_back(std::move(*connection));
    } else {
      timed_out = connection.error();
    }
  }
  ASSERT_TRUE(timed_out) << "every attempt was answered";
  EXPECT_EQ(timed_out->message(),
            "dial tcp 127.0.0.1:" + std::to_string(listener.port()) + ": Connection timed out");
  // A queued connection that is never served stalls its reads.
  ASSERT_FALSE(queued.empty());
  char byte;
  auto n = queued.front()->read(std::span<char>(&byte, 1));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(),
            "read tcp 127.0.0.1:" + std::to_string(listener.port()) + ": stalled, no data received for 1 second");
}

}  // namespace
}  // namespace pull::platform
