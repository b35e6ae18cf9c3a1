// The SSH transport against OpenSSH's sshd and ssh-agent started by the
// tests: pulls over ssh:// and scp-like addresses, run in this process with
// a host-key check that trusts exactly the test server's keys.
#include <cctype>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pull/pull.hpp"
#include "remote/ssh/ssh_transport.hpp"
#include "remote/transport_registry.hpp"
#include "remote/upload_pack_session.hpp"
#include "repository/repository.hpp"
#include "support/ssh_peers.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

// Strips trailing CR and LF so that command output compares equal to a bare hash.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Trusts the given host keys only.
ssh::host_key_check trusting(std::vector<std::string> blobs) {
  // Only the key blob is compared, byte for byte. The first two arguments are ignored. An empty
  // list refuses every key.
  return [blobs = std::move(blobs)](std::string_view, std::string_view, std::string_view blob) -> status {
    for (const std::string& b : blobs) {
      if (b == blob) return {};
    }
    return fail("knownhosts: key is unknown");
  };
}

// An upstream repository with two commits, a working copy cloned at the
// first, and a key in an agent that the server accepts.
class ssh_pull_test : public ::testing::Test {
 protected:
  void SetUp() override { prepare_repositories(); }

  // The working copy is cloned after the first commit, so it starts exactly one commit behind
  // `up`. The second commit changes a.txt and adds b.txt, which is what the expect_ helpers check.
  void prepare_repositories() {
    const std::string up = dir_ / "up";
    git(dir_.path(), {"init", "-q", "-b", "main", up});
    write_file(up + "/a.txt", "one\n");
    git(up, {"add", "a.txt"});
    git(up, {"commit", "-q", "-m", "one"});
    git(dir_.path(), {"clone", "-q", up, dir_ / "wc"});
    write_file(up + "/a.txt", "two\n");
    write_file(up + "/b.txt", "more\n");
    git(up, {"add", "a.txt", "b.txt"});
    git(up, {"commit", "-q", "-m", "two"});
  }

  // Uses `server_`, so it must follow start_server. The private key goes into the agent and its
  // public half is authorized on the server.
  void use_agent_key(const std::string& type) {
    const std::string key = dir_ / ("user_" + type);
    make_ssh_key(type, key);
    agent_.add(key);
    server_->authorize(key + ".pub");
  }

  void start_server(std::vector<std::string> host_keys = {"ed25519"}, std::string extra = "",
                    bool certificate = false) {
    server_ = std::make_unique<sshd_process>(std::move(host_keys), std::move(extra), certificate);
  }

  // The repository path is absolute and begins with '/', so it follows the port directly.
  std::string url(const std::string& user = "") const {
    return "ssh://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(server_->port()) +
           dir_.path() + "/up";
  }

  // Pulls the working copy from `origin_url` in this process.
  status pull_from(const std::string& origin_url, ssh::host_key_check check) {
    // `pull` reads the URL from the working copy's origin remote, so it is rewritten first.
    git(dir_ / "wc", {"remote", "set-url", "origin", origin_url});
    ::setenv("SSH_AUTH_SOCK", agent_.socket_path().c_str(), 1);
    ssh_transport transport(std::move(check));
    // The registry is given a pointer to this local transport and is cleared again before `pulled`
    // is returned.
    register_transport("ssh", &transport);
    auto repo = open_repository(dir_ / "wc", open_options{});
    if (!repo) return fail(repo.error());
    auto tree = repo->working_tree();
    if (!tree) return fail(tree.error());
    pull_options options;
    options.remote_name = "origin";
    auto pulled = pull::pull(*repo, *tree, options);
    register_transport("ssh", nullptr);
    return pulled;
  }

  status pull_trusting_server(const std::string& origin_url) {
    return pull_from(origin_url, trusting(server_->host_key_blobs()));
  }

  void expect_up_to_date() {
    // Equal HEADs, the file from the second commit, and a clean status together show the pull
    // fast-forwarded and checked out. fsck also walks the fetched objects.
    EXPECT_EQ(trimmed(git(dir_ / "wc", {"rev-parse", "HEAD"})), trimmed(git(dir_ / "up", {"rev-parse", "HEAD"})));
    EXPECT_EQ(read_file(dir_ / "wc/b.txt"), "more\n");
    EXPECT_EQ(git(dir_ / "wc", {"status", "--porcelain"}), "");
    git(dir_ / "wc", {"fsck", "--no-progress"});
  }

  void expect_unchanged() {
    // Compares against the parent of upstream HEAD, the commit the clone started at.
    EXPECT_EQ(trimmed(git(dir_ / "wc", {"rev-parse", "HEAD"})), trimmed(git(dir_ / "up", {"rev-parse", "HEAD~1"})));
  }

  temp_dir dir_;
  ssh_agent_process agent_;
  std::unique_ptr<sshd_process> server_;
};

TEST_F(ssh_pull_test, PullsOverSshUrlWithUserAndPort) {
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url("root"));
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
}

TEST_F(ssh_pull_test, PullsOverScpLikeAddressWithTheAccountName) {
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server("127.0.0.1:" + std::to_string(server_->port()) + ":" + dir_.path() + "/up");
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
  EXPECT_NE(server_->log().find("Accepted publickey for root"), std::string::npos);
}

TEST_F(ssh_pull_test, UnknownHostKeyIsRefused) {
  start_server();
  use_agent_key("ed25519");
  // `refuse_every_host_key` rejects the real server key with the same message the `trusting` check
  // uses for an unknown key.
  auto pulled = pull_from(url(), ssh::refuse_every_host_key);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "ssh: handshake failed: knownhosts: key is unknown");
  expect_unchanged();
}

TEST_F(ssh_pull_test, TheCommandRefusesEveryHostKeyUntilKnownHostsAreRead) {
  start_server();
  use_agent_key("ed25519");
  git(dir_ / "wc", {"remote", "set-url", "origin", url()});
  ::setenv("SSH_AUTH_SOCK", agent_.socket_path().c_str(), 1);
  // Runs the pull command rather than the library call. It is expected to exit 1 with the
  // known-hosts refusal.
  const command_result result = run_pull({dir_ / "wc"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.output.find("error: ssh: handshake failed: knownhosts: key is unknown"), std::string::npos)
      << result.output;
  expect_unchanged();
}

TEST_F(ssh_pull_test, PathWithASingleQuoteIsQuotedForTheRemoteShell) {
  const std::string quoted = dir_ / "it's";
  git(dir_.path(), {"clone", "-q", "--bare", dir_ / "up", quoted});
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server("ssh://127.0.0.1:" + std::to_string(server_->port()) + quoted);
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
  // The single quote is closed, an escaped quote is emitted, and the quote is reopened, so the
  // remote shell sees the path as one argument.
  EXPECT_EQ(remote_command_line("git-upload-pack", "/srv/it's"), "git-upload-pack '/srv/it'\\''s'");
}

// With no key in the agent, the client tries "none" and then "publickey", and both fail.
TEST_F(ssh_pull_test, AgentWithoutKeysAttemptsNoneAndPublickey) {
  start_server();
  auto pulled = pull_trusting_server(url());
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none publickey], no supported "
            "methods remain");
  expect_unchanged();
}

TEST_F(ssh_pull_test, ServerWithoutPublickeyLeavesOnlyNone) {
  start_server({"ed25519"}, "PubkeyAuthentication no\n");
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url());
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none], no supported methods "
            "remain");
}

TEST_F(ssh_pull_test, UrlUserIsSentInsteadOfTheAccount) {
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url("nobody-here"));
  ASSERT_FALSE(pulled);
  EXPECT_NE(server_->log().find("Invalid user nobody-here"), std::string::npos) << server_->log();
}

TEST_F(ssh_pull_test, NoAgentFailsBeforeConnecting) {
  start_server();
  git(dir_ / "wc", {"remote", "set-url", "origin", url()});
  ::setenv("SSH_AUTH_SOCK", (dir_ / "no-agent.sock").c_str(), 1);
  // The fixture's own probe of the port shows up in the log; nothing else may.
  const auto connections = [&] {
    const std::string log = server_->log();
    std::size_t count = 0;
    for (auto at = log.find("Connection from"); at != std::string::npos; at = log.find("Connection from", at + 1)) {
      ++count;
    }
    return count;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = connections();
  ssh_transport transport(trusting(server_->host_key_blobs()));
  auto session = transport.make_session(endpoint{.protocol = "ssh", .host = "127.0.0.1", .port = server_->port(), .path = "/x"});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(),
            "error creating SSH agent: \"SSH agent requested, but could not detect Pageant or Windows native SSH "
            "agent\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(connections(), before) << server_->log();
}

TEST_F(ssh_pull_test, MissingRepositoryIsNotFound) {
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url() + "-missing");
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "repository not found");
  expect_unchanged();
}

TEST_F(ssh_pull_test, ServerRekeysDuringTheTransfer) {
  // A few MB that do not compress, so that the pack crosses the limit many times.
  std::string data;
  // A linear congruential generator with fixed constants. Only bits 24 to 31 of each state are
  // kept, giving 3 MiB of bytes that do not compress.
  std::uint32_t x = 12345;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 24));
  }
  write_file(dir_ / "up/big.bin", data);
  git(dir_ / "up", {"add", "big.bin"});
  git(dir_ / "up", {"commit", "-q", "-m", "big"});
  // At a 256K rekey limit the transfer forces repeated key exchanges. DEBUG1 makes sshd log each
  // KEXINIT it sends, and the count includes the first exchange.
  start_server({"ed25519"}, "RekeyLimit 256K\nLogLevel DEBUG1\n");
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url());
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  EXPECT_EQ(read_file(dir_ / "wc/big.bin"), data);
  std::size_t rekeys = 0;
  const std::string log = server_->log();
  for (std::size_t at = log.find("SSH2_MSG_KEXINIT sent"); at != std::string::npos;
       at = log.find("SSH2_MSG_KEXINIT sent", at + 1)) {
    ++rekeys;
  }
  EXPECT_GT(rekeys, 3u) << log;
}

// One pull per algorithm of the offer: the server is held to that one.
struct algorithm_row {
  std::string name;
  std::vector<std::string> host_keys;
  // Extra sshd configuration text that restricts the server to the algorithm under test.
  std::string config;
  std::string user_key = "ed25519";
  bool certificate = false;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const algorithm_row& row, std::ostream* out) { *out << row.name; }

class ssh_algorithm_test : public ssh_pull_test, public ::testing::WithParamInterface<algorithm_row> {};

TEST_P(ssh_algorithm_test, Pulls) {
  const algorithm_row& row = GetParam();
  start_server(row.host_keys, row.config, row.certificate);
  use_agent_key(row.user_key);
  auto pulled = pull_trusting_server(url());
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
}

algorithm_row kex(std::string name) { return {name, {"ed25519"}, "KexAlgorithms " + name + "\n"}; }
algorithm_row cipher(std::string name) { return {name, {"ed25519"}, "Ciphers " + name + "\n"}; }
// The cipher is pinned to aes128-ctr because AEAD ciphers such as the GCM and chacha20-poly1305
// ones carry their own integrity check and use no separately negotiated MAC.
algorithm_row mac(std::string name) { return {name, {"ed25519"}, "Ciphers aes128-ctr\nMACs " + name + "\n"}; }
algorithm_row host_key(std::string name, std::string type) {
  return {name, {type}, "HostKeyAlgorithms " + name + "\n"};
}
// `true` makes the fixture start sshd with a host certificate, which these algorithm names
// require.
algorithm_row host_certificate(std::string name, std::string type) {
  return {name, {type}, "HostKeyAlgorithms " + name + "\n", "ed25519", true};
}
// Keeps the default server setup and changes only the key type loaded into the agent. RSA needs
// ssh-rsa added to the server's accepted algorithms.
algorithm_row user_key(std::string type, std::string config = "") {
  return {"user key " + type, {"ed25519"}, config, type};
}

INSTANTIATE_TEST_SUITE_P(
    offer, ssh_algorithm_test,
    ::testing::Values(kex("curve25519-sha256@libssh.org"), kex("ecdh-sha2-nistp256"), kex("ecdh-sha2-nistp384"),
                      kex("ecdh-sha2-nistp521"), kex("diffie-hellman-group14-sha1"), cipher("aes128-gcm@openssh.com"),
                      cipher("chacha20-poly1305@openssh.com"), cipher("aes128-ctr"), cipher("aes192-ctr"),
                      cipher("aes256-ctr"), mac("hmac-sha2-256-etm@openssh.com"), mac("hmac-sha2-256"),
                      mac("hmac-sha1"), mac("hmac-sha1-96"), host_key("rsa-sha2-512", "rsa"),
                      host_key("rsa-sha2-256", "rsa"), host_key("ssh-rsa", "rsa"),
                      host_key("ecdsa-sha2-nistp256", "ecdsa-256"), host_key("ecdsa-sha2-nistp384", "ecdsa-384"),
                      host_key("ecdsa-sha2-nistp521", "ecdsa-521"), host_key("ssh-ed25519", "ed25519"),
                      host_key("ssh-dss", "dsa"), host_certificate("ssh-ed25519-cert-v01@openssh.com", "ed25519"),
                      host_certificate("rsa-sha2-512-cert-v01@openssh.com", "rsa"),
                      host_certificate("ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-256"),
                      user_key("ecdsa-256"), user_key("ecdsa-521"),
                      user_key("rsa", "PubkeyAcceptedAlgorithms +ssh-rsa\n")),
    [](const ::testing::TestParamInfo<algorithm_row>& row_info) {
      std::string name;
      // gtest parameter names may hold only letters, digits and '_', so every other character
      // becomes '_'. For example, "aes128-ctr" becomes "aes128_ctr" and "user key rsa" becomes
      // "user_key_rsa".
      for (const char c : row_info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace pull::testing
