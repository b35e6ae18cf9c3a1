// Remotes that stop sending: the daemon and local transports with a short
// stall limit fail with a clear text instead of waiting for ever, while an
// answer that keeps coming is never cut; a remote whose pack is refused is
// not waited for either.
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
#include "remote/received_pack.hpp"
#include "remote/upload_pack_session.hpp"
#include "support/git_daemon.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

using namespace std::chrono_literals;

const platform::wait_limits one_second{.connect = 30s, .stall = 1s};
const std::string hash(40, 'b');

result<std::unique_ptr<upload_pack_session>> daemon_session(const scripted_server& server) {
  static daemon_transport transport(one_second);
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

// A session of the local transport, with the one-second limit, whose
// "git-upload-pack" is the shell script, found first on "PATH".
result<std::unique_ptr<upload_pack_session>> stand_in_session(const temp_dir& bin, const std::string& script,
                                                              const std::string& repository) {
  write_file(bin / "git-upload-pack", "#!/bin/sh\n" + script);
  EXPECT_EQ(::chmod((bin / "git-upload-pack").c_str(), 0755), 0);
  const std::string saved = ::getenv("PATH");
  ::setenv("PATH", (bin.path() + ":" + saved).c_str(), 1);
  local_transport transport(one_second);
  auto session = transport.make_session(*parse_endpoint(repository));
  ::setenv("PATH", saved.c_str(), 1);
  return session;
}

// An "upload-pack" that says nothing and never ends: its output stalls, and
// the program is stopped.
TEST(StalledTransport, LocalProgramThatSaysNothing) {
  temp_dir bin;
  auto session = stand_in_session(bin, "exec sleep 60\n", bin.path());
  ASSERT_TRUE(session) << session.error().message();
  const auto started = std::chrono::steady_clock::now();
  auto advertised = (*session)->get_advertised_references();
  ASSERT_FALSE(advertised);
  EXPECT_EQ(advertised.error().message(), "read |0: stalled, no data received for 1 second");
  EXPECT_TRUE((*session)->close_session());
  // Closed without waiting out the program's minute.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// Stand-in "git-upload-pack" programs that start a process of their own,
// holding the standard streams for a minute, before they go on: once the
// program has stalled and been stopped, or has answered and ended, the
// session closes without waiting for what it left behind.
TEST(StalledTransport, AProcessLeftBehindKeepsNoSessionOpen) {
  const struct {
    const char* name;
    std::string then;  // the script's last line
    std::string failure;
  } cases[] = {
      {"stalled", "exec sleep 60", "read |0: stalled, no data received for 1 second"},
      {"answering", "exec \"$(git --exec-path)/git-upload-pack\" \"$@\"", "remote repository is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir bin;
    temp_dir repository;
    git(repository.path(), {"init", "-q", "--bare", "."});
    const std::string left = bin / "left";
    auto session = stand_in_session(bin, "sleep 60 &\necho $! > '" + left + "'\n" + c.then + "\n", repository.path());
    ASSERT_TRUE(session) << session.error().message();
    const auto started = std::chrono::steady_clock::now();
    auto advertised = (*session)->get_advertised_references();
    ASSERT_FALSE(advertised);
    EXPECT_EQ(advertised.error().message(), c.failure);
    EXPECT_TRUE((*session)->close_session());
    session->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    for (int i = 0; i < 100 && !path_exists(left); ++i) ::usleep(10'000);
    if (path_exists(left)) (void)::kill(std::stoi(read_file(left)), SIGKILL);
  }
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


// An "upload-pack" whose pack is refused at its first bytes and which would
// go on sending for ever: the store stops reading, and closing the session
// ends the program instead of waiting for the rest.
TEST(StalledTransport, ARefusedPackEndsTheRemoteSide) {
  temp_dir bin;
  temp_dir repository;
  git(repository.path(), {"init", "-q", "--bare", "."});
  write_file(bin / "answer", pkt(hash + " HEAD" + std::string(1, '\0') + "ofs-delta\n") +
                                 pkt(hash + " refs/heads/master\n") + flush_pkt + pkt("NAK\n") + "PACX");
  auto session = stand_in_session(bin, "cat '" + (bin / "answer") + "'\nexec cat /dev/zero\n", repository.path());
  ASSERT_TRUE(session) << session.error().message();
  ASSERT_TRUE((*session)->get_advertised_references());
  upload_pack_request request;
  request.wants.push_back(hash_from_hex(hash));
  auto response = (*session)->upload_pack(request);
  ASSERT_TRUE(response) << response.error().message();
  const auto started = std::chrono::steady_clock::now();
  object_store objects{rooted_file_space(repository.path())};
  const status stored = store_received_pack(objects, response->pack());
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "malformed pack file signature");
  EXPECT_TRUE(response->close());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace pull::testing
