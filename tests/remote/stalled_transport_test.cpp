// Remotes that stop sending: the daemon and local transports with a short
// stall limit fail with a clear text instead of waiting for ever, while an
// answer that keeps coming is never cut.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "remote/codec_streams.hpp"
#include "remote/daemon_transport.hpp"
#include "remote/endpoint.hpp"
#include "remote/local_transport.hpp"
#include "remote/upload_pack_session.hpp"
#include "support/git_daemon.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

using namespace std::chrono_literals;

const platform::wait_limits one_second{.connect = 30s, .stall = 1s};
const std::string hash(40, 'b');

result<std::unique_ptr<upload_pack_session>> daemon_session(const scripted_server& server) {
  static daemon_transport transport(default_error_line_wait, one_second);
  return transport.make_session(*parse_endpoint("git://127.0.0.1:" + std::to_string(server.port()) + "/repo"));
}

TEST(StalledTransport, DaemonSilentAfterTheRequestLine) {
  scripted_server server("", false);
  auto session = daemon_session(server);
  ASSERT_TRUE(session) << session.error().message();
  auto advertised = (*session)->get_advertised_references();
  ASSERT_FALSE(advertised);
  EXPECT_EQ(advertised.error().message(),
            "read tcp 127.0.0.1:" + std::to_string(server.port()) + ": stalled, no data received for 1 second");
  (void)(*session)->close_session();
  server.next_exchange();
}

TEST(StalledTransport, DaemonSilentAfterTheAdvertisement) {
  scripted_server server(pkt(hash + " refs/heads/master" + std::string(1, '\0') + "ofs-delta\n") + flush_pkt, false);
  auto session = daemon_session(server);
  ASSERT_TRUE(session) << session.error().message();
  ASSERT_TRUE((*session)->get_advertised_references());
  upload_pack_request request;
  request.wants.push_back(hash_from_hex(hash));
  auto response = (*session)->upload_pack(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            "read tcp 127.0.0.1:" + std::to_string(server.port()) + ": stalled, no data received for 1 second");
  (void)(*session)->close_session();
  server.next_exchange();
}

// An "upload-pack" that says nothing and never ends: its output stalls, and
// the program is stopped.
TEST(StalledTransport, LocalProgramThatSaysNothing) {
  temp_dir bin;
  write_file(bin / "git-upload-pack", "#!/bin/sh\nexec sleep 60\n");
  ASSERT_EQ(::chmod((bin / "git-upload-pack").c_str(), 0755), 0);
  const std::string saved = ::getenv("PATH");
  ::setenv("PATH", (bin.path() + ":" + saved).c_str(), 1);
  local_transport transport(one_second);
  auto session = transport.make_session(*parse_endpoint(bin.path()));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(session) << session.error().message();
  const auto started = std::chrono::steady_clock::now();
  auto advertised = (*session)->get_advertised_references();
  ASSERT_FALSE(advertised);
  EXPECT_EQ(advertised.error().message(), "read |0: stalled, no data received for 1 second");
  EXPECT_TRUE((*session)->close_session());
  // Closed without waiting out the program's minute.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// Stand-in "git-upload-pack" programs that leave a process of their own
// behind, holding the standard streams, for a minute.
class LeftBehind : public ::testing::Test {
 protected:
  // A program whose script runs after it has started the process left behind.
  std::unique_ptr<upload_pack_session> session(const std::string& then) {
    write_file(bin / "git-upload-pack", "#!/bin/sh\nsleep 60 &\necho $! > '" + (bin / "left") + "'\n" + then + "\n");
    EXPECT_EQ(::chmod((bin / "git-upload-pack").c_str(), 0755), 0);
    const std::string saved = ::getenv("PATH");
    ::setenv("PATH", (bin.path() + ":" + saved).c_str(), 1);
    local_transport transport(one_second);
    auto made = transport.make_session(*parse_endpoint(dir.path()));
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::move(*made) : nullptr;
  }

  void TearDown() override {
    for (int i = 0; i < 100 && !path_exists(bin / "left"); ++i) ::usleep(10'000);
    if (path_exists(bin / "left")) (void)::kill(std::stoi(read_file(bin / "left")), SIGKILL);
  }

  temp_dir bin;
  temp_dir dir;
};

// The program itself stalls: once its output has been silent for the limit
// it is stopped, and the session closes without waiting for what it left.
TEST_F(LeftBehind, AStalledProgramIsStoppedAndTheSessionCloses) {
  auto opened = session("exec sleep 60");
  ASSERT_TRUE(opened);
  const auto started = std::chrono::steady_clock::now();
  auto advertised = opened->get_advertised_references();
  ASSERT_FALSE(advertised);
  EXPECT_EQ(advertised.error().message(), "read |0: stalled, no data received for 1 second");
  EXPECT_TRUE(opened->close_session());
  opened.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// The real program answers and ends: the session closes at once.
TEST_F(LeftBehind, AnAnsweringProgramEndsAndTheSessionCloses) {
  git(dir.path(), {"init", "-q", "--bare", "."});
  const std::string program = trim(git(dir.path(), {"--exec-path"})) + "/git-upload-pack";
  auto opened = session("exec '" + program + "' \"$@\"");
  ASSERT_TRUE(opened);
  const auto started = std::chrono::steady_clock::now();
  auto advertised = opened->get_advertised_references();
  ASSERT_FALSE(advertised);
  EXPECT_EQ(advertised.error().message(), "remote repository is empty");
  EXPECT_TRUE(opened->close_session());
  opened.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A real remote answers well within the limit: a whole fetch's exchange
// works with it.
TEST(StalledTransport, AnAnsweringRemoteIsNotCut) {
  temp_dir dir;
  git(dir.path(), {"init", "-q", "--bare", "r.git"});
  git(dir.path(), {"clone", "-q", dir / "r.git", "w"});
  write_file(dir / "w/a.txt", "a\n");
  git(dir / "w", {"add", "a.txt"});
  git(dir / "w", {"commit", "-q", "-m", "first"});
  git(dir / "w", {"push", "-q", "origin", "HEAD"});
  local_transport transport(one_second);
  auto session = transport.make_session(*parse_endpoint(dir / "r.git"));
  ASSERT_TRUE(session) << session.error().message();
  auto advertised = (*session)->get_advertised_references();
  ASSERT_TRUE(advertised) << advertised.error().message();
  EXPECT_TRUE((*session)->close_session());
}

}  // namespace
}  // namespace pull::testing
