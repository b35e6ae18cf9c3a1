#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/sockets.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

// A port that another program takes between its choice and the server's
// start is not taken for the server's: a connection to it would reach that
// program. The server is started again on a fresh port.
TEST(ServerProcess, APortAnotherProgramHoldsIsNotTheServers) {
  temp_dir dir;
  int held = -1;
  std::uint16_t held_port = 0;
  server_process daemon("git daemon", dir / "daemon.log", [&](const std::vector<std::uint16_t>& ports) {
    if (held < 0) {
      held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(ports[0]);
      EXPECT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      EXPECT_EQ(::listen(held, 8), 0);
      held_port = ports[0];
    }
    return std::vector<std::string>{"git", "daemon", "--reuseaddr", "--listen=127.0.0.1",
                                    "--port=" + std::to_string(ports[0]), dir.path()};
  });
  EXPECT_NE(daemon.port(), held_port);
  EXPECT_TRUE(accepts_connections(daemon.port()));
  EXPECT_NE(daemon.log().find("Address already in use"), std::string::npos) << daemon.log();
  ::close(held);
}

}  // namespace
}  // namespace pull::testing
