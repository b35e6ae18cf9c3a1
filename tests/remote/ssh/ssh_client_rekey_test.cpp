// The key exchanges the client starts itself, against OpenSSH's sshd: with
// its traffic limits set small, a pull of a few MB rekeys many times on the
// way and ends up-to-date. The server is left to its own (large) limits, so
// every key exchange after the first is one the client asked for.
#include <cstdint>
#include <cstdlib>
#include <ostream>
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

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

struct rekey_row {
  std::string name;
  std::string cipher;
  ssh::rekey_limits limits;
  // Key exchanges after the first that the pull must at least have run.
  std::size_t at_least;
};

void PrintTo(const rekey_row& row, std::ostream* out) { *out << row.name; }

constexpr std::uint64_t never = ~std::uint64_t{0};

class ssh_client_rekey_test : public ::testing::TestWithParam<rekey_row> {};

TEST_P(ssh_client_rekey_test, PullCompletesAcrossTheKeyExchanges) {
  const rekey_row& row = GetParam();
  temp_dir dir;
  const std::string up = dir / "up";
  git(dir.path(), {"init", "-q", "-b", "main", up});
  write_file(up + "/a.txt", "one\n");
  git(up, {"add", "a.txt"});
  git(up, {"commit", "-q", "-m", "one"});
  git(dir.path(), {"clone", "-q", up, dir / "wc"});
  // 8 MB that do not compress. Between the client's KEXINIT and the
  // server's, the server may still send what the channel window allows
  // (2 MB, not widened while the exchange runs), so each round carries at
  // most the limit and 2 MB: at least three rounds whatever the timing.
  std::string data;
  std::uint32_t x = 4711;
  for (int i = 0; i < 8 * 1024 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 24));
  }
  write_file(up + "/big.bin", data);
  git(up, {"add", "big.bin"});
  git(up, {"commit", "-q", "-m", "big"});

  ssh_agent_process agent;
  sshd_process server({"ed25519"}, "Ciphers " + row.cipher + "\nLogLevel DEBUG1\n");
  const std::string key = dir / "user_ed25519";
  make_ssh_key("ed25519", key);
  agent.add(key);
  server.authorize(key + ".pub");

  git(dir / "wc", {"remote", "set-url", "origin",
                   "ssh://127.0.0.1:" + std::to_string(server.port()) + up});
  ::setenv("SSH_AUTH_SOCK", agent.socket_path().c_str(), 1);
  const std::vector<std::string> trusted = server.host_key_blobs();
  ssh::ssh_transport transport([trusted](std::string_view, std::string_view, std::string_view blob) -> status {
    for (const std::string& b : trusted) {
      if (b == blob) return {};
    }
    return fail("knownhosts: key is unknown");
  });
  transport.set_rekey_limits(row.limits);
  register_transport("ssh", &transport);
  auto repo = open_repository(dir / "wc", open_options{});
  ASSERT_TRUE(repo) << repo.error().message();
  auto tree = repo->working_tree();
  ASSERT_TRUE(tree) << tree.error().message();
  pull_options options;
  options.remote_name = "origin";
  const status pulled = pull::pull(*repo, *tree, options);
  register_transport("ssh", nullptr);
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server.log();

  EXPECT_EQ(trim(git(dir / "wc", {"rev-parse", "HEAD"})), trim(git(up, {"rev-parse", "HEAD"})));
  EXPECT_EQ(read_file(dir / "wc/big.bin"), data);
  EXPECT_EQ(git(dir / "wc", {"status", "--porcelain"}), "");
  git(dir / "wc", {"fsck", "--no-progress"});
  const std::string log = server.log();
  EXPECT_NE(log.find("cipher: " + row.cipher), std::string::npos) << log;
  EXPECT_GE(occurrences(log, "SSH2_MSG_KEXINIT received"), 1 + row.at_least) << log;
}

// The AES limit holds under AES and the ChaCha20 one under ChaCha20: each
// row leaves the other cipher's limit out of reach. sshd takes no key
// exchange before authentication ends (OpenSSH's own client never starts one
// then), so the packet limit stays above what authentication exchanges: the
// server's extension information, the service accept and three
// authentication replies.
INSTANTIATE_TEST_SUITE_P(
    limits, ssh_client_rekey_test,
    ::testing::Values(rekey_row{"aes128_ctr_bytes", "aes128-ctr", {never, 64 * 1024, never}, 3},
                      rekey_row{"aes128_gcm_bytes", "aes128-gcm@openssh.com", {never, 64 * 1024, never}, 3},
                      rekey_row{"chacha20_poly1305_bytes", "chacha20-poly1305@openssh.com", {never, never, 64 * 1024}, 3},
                      rekey_row{"aes128_ctr_packets", "aes128-ctr", {16, never, never}, 3}),
    [](const ::testing::TestParamInfo<rekey_row>& row_info) { return row_info.param.name; });

}  // namespace
}  // namespace pull::testing
