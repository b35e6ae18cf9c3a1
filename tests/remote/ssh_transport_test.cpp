// The SSH transport against OpenSSH's sshd and ssh-agent started by the
// tests: pulls over ssh:// and scp-like addresses, run in this process with
// a host-key check that trusts exactly the test server's keys.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pull/pull.hpp"
#include "remote/ssh/ssh_transport.hpp"
#include "remote/transport_registry.hpp"
#include "repository/repository.hpp"
#include "support/ssh_peers.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Trusts the given host keys only.
ssh::host_key_check trusting(std::vector<std::string> blobs) {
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

  void use_agent_key(const std::string& type) {
    const std::string key = dir_ / ("user_" + type);
    make_ssh_key(type, key);
    agent_.add(key);
    server_->authorize(key + ".pub");
  }

  void start_server(std::vector<std::string> host_keys = {"ed25519"}, std::string extra = "") {
    server_ = std::make_unique<sshd_process>(std::move(host_keys), std::move(extra));
  }

  std::string url(const std::string& user = "") const {
    return "ssh://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(server_->port()) +
           dir_.path() + "/up";
  }

  // Pulls the working copy from `origin_url` in this process.
  status pull_from(const std::string& origin_url, ssh::host_key_check check) {
    git(dir_ / "wc", {"remote", "set-url", "origin", origin_url});
    ::setenv("SSH_AUTH_SOCK", agent_.socket_path().c_str(), 1);
    ssh_transport transport(std::move(check));
    register_transport("ssh", &transport);
    auto repo = open_repository(dir_ / "wc", open_options{});
    if (!repo) return fail(repo.error());
    auto tree = repo->working_tree();
    if (!tree) return fail(tree.error());
    pull_options options;
    options.remote_name = "origin";
    auto pulled = pull::pull(*tree, options);
    register_transport("ssh", nullptr);
    return pulled;
  }

  status pull_trusting_server(const std::string& origin_url) {
    return pull_from(origin_url, trusting(server_->host_key_blobs()));
  }

  void expect_up_to_date() {
    EXPECT_EQ(trimmed(git(dir_ / "wc", {"rev-parse", "HEAD"})), trimmed(git(dir_ / "up", {"rev-parse", "HEAD"})));
    EXPECT_EQ(read_file(dir_ / "wc/b.txt"), "more\n");
    EXPECT_EQ(git(dir_ / "wc", {"status", "--porcelain"}), "");
    git(dir_ / "wc", {"fsck", "--no-progress"});
  }

  void expect_unchanged() {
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
  const command_result result = run_pull({dir_ / "wc"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.output.find("error: ssh: handshake failed: knownhosts: key is unknown"), std::string::npos)
      << result.output;
  expect_unchanged();
}

}  // namespace
}  // namespace pull::testing
