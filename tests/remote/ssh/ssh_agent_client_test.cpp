// The agent client against a scripted agent on a Unix socket, for the
// replies that ssh-agent never gives, and against ssh-agent itself.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "remote/ssh/agent_client.hpp"
#include "remote/ssh/signature_check.hpp"
#include "remote/ssh/wire.hpp"
#include "support/sockets.hpp"
#include "support/ssh_key_blobs.hpp"
#include "support/ssh_peers.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

std::string u32(std::uint32_t v) {
  std::string out;
  ssh::wire_writer(out).uint32(v);
  return out;
}

// Prefixes a body with its length as a wire uint32, so framed("\x63") is five bytes: the length 1,
// then the tag byte.
std::string framed(const std::string& body) { return u32(static_cast<std::uint32_t>(body.size())) + body; }

// Answers one connection: for each reply, reads one framed request and
// writes the reply's bytes as they stand; then closes, or with `hold_open`
// keeps the connection until it goes.
class scripted_agent {
 public:
  // Member order matters here: dir_ is declared before path_, so the temporary directory exists
  // before path_ is built from it. The replies are moved into the thread, which owns them while it
  // serves.
  explicit scripted_agent(std::vector<std::string> replies, bool hold_open = false)
      : path_(dir_ / "agent.sock"), hold_open_(hold_open) {
    // A backlog of 1 is enough because serve accepts a single connection. SSH_AUTH_SOCK is set
    // only after the socket is listening, so a client opened next finds it bound.
    listener_ = unix_listener(path_, 1);
    thread_ = std::thread([this, replies = std::move(replies)] { serve(replies); });
    ::setenv("SSH_AUTH_SOCK", path_.c_str(), 1);
  }
  // Setting stop_ ends the 50 ms poll loop and the hold_open sleep, so the join returns promptly.
  // The listener is closed only after the join, while the thread can no longer poll it.
  ~scripted_agent() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  // The request bodies received.
  std::vector<std::string> requests() {
    // Joins the serving thread before requests_ is read, so the vector is never read while it is
    // written. After this call the agent serves nothing more, so call it only once the client has
    // finished.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  // Polls in 50 ms slices so that stop_ is seen between them. It returns false only when stopped.
  // A hang-up also counts as readable, and the recv that follows then sees EOF.
  bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  bool read_exact(int fd, std::string& out, std::size_t n) {
    out.clear();
    while (out.size() < n) {
      if (!wait_readable(fd)) return false;
      char buffer[65536];
      // Reads at most the bytes still missing, so one read never takes part of the next request.
      const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) return false;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // Serves only the first connection. Each reply answers one complete request, and an empty reply
  // sends nothing. A client that closes or sends a short request ends the loop early.
  void serve(const std::vector<std::string>& replies) {
    if (!wait_readable(listener_)) return;
    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    for (const std::string& reply : replies) {
      std::string length, body;
      if (!read_exact(c, length, 4)) break;
      ssh::wire_reader in(length);
      // The four header bytes give the body length. The request is recorded before its reply is
      // sent.
      if (!read_exact(c, body, *in.uint32())) break;
      requests_.push_back(body);
      std::string_view rest = reply;
      while (!rest.empty()) {
        // MSG_NOSIGNAL makes a client that has gone away produce a send error rather than SIGPIPE.
        // The loop handles partial sends.
        const ssize_t sent = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
      }
    }
    while (hold_open_ && !stop_) ::usleep(10000);
    ::close(c);
  }

  temp_dir dir_;
  std::string path_;
  bool hold_open_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Returns the open error, "keys: N" on success, or the listing error text. The agent is destroyed
// only after the client call has returned.
std::string list_failure(const std::vector<std::string>& replies) {
  scripted_agent agent(replies);
  auto connection = ssh::open_ssh_agent();
  if (!connection) return "open: " + connection.error().message();
  auto keys = (*connection)->keys();
  return keys ? "keys: " + std::to_string(keys->size()) : keys.error().message();
}

// A public key blob with the type string followed by a 32-byte string. For "ssh-ed25519" the
// length is 4+11+4+32 = 51, which the "one key" row writes as its blob length.
std::string key_blob(const std::string& type) {
  std::string blob;
  ssh::wire_writer(blob).string(type).string(std::string(32, 'k'));
  return blob;
}

TEST(ssh_agent_client, RepliesNoAgentGives) {
  struct row {
    std::string name;
    std::string reply;
    std::string expected;
  };
  // Tag 0x0c is the key-list reply and is followed by a key count. 2097152 keys is the most the
  // client takes, so one more is refused from the count alone. With exactly that count the count
  // passes, but the body then runs out.
  const std::string too_many = "\x0c" + u32(2097153);
  const std::string most = "\x0c" + u32(2097152);
  const std::vector<row> rows = {
      {"empty", framed(""), "agent: client error: agent: empty packet"},
      {"unknown type", framed("\x63"), "agent: client error: agent: unknown type tag 99"},
      {"too large", u32((1u << 24) + 1), "agent: client error: response too large"},
      {"cut short", u32(10) + "\x0c", "agent: client error: unexpected EOF"},
      {"closed", "", "agent: client error: EOF"},
      {"refused", framed("\x05"), "agent: failed to list keys"},
      {"too many keys", framed(too_many), "agent: too many keys in agent reply"},
      {"most keys, cut short", framed(most), "ssh: short read in message"},
      {"largest body", framed("\x0c" + u32(0) + std::string((1u << 24) - 5, '\0')), "keys: 0"},
      {"one key", framed("\x0c" + u32(1) + u32(51) + key_blob("ssh-ed25519") + u32(1) + "c"), "keys: 1"},
      {"key without type", framed("\x0c" + u32(1) + u32(2) + "ab" + u32(0)), "ssh: short read"},
  };
  // Each row gets its own agent, socket and client connection.
  for (const row& r : rows) {
    EXPECT_EQ(list_failure({r.reply}), r.expected) << r.name;
  }
}

// The key decoder's table: a list holding the blob is taken, or refused with
// the decoder's text.
TEST(ssh_agent_client, KeyBlobTable) {
  // An empty refusal in the table means the blob is expected to be accepted.
  for (const auto& row : key_blob_table()) {
    // A list of one key: count 1, the blob with its length, then a one-byte comment "c".
    const std::string list = "\x0c" + u32(1) + u32(static_cast<std::uint32_t>(row.blob.size())) + row.blob + u32(1) + "c";
    EXPECT_EQ(list_failure({framed(list)}), row.refusal.empty() ? "keys: 1" : row.refusal) << row.name;
  }
}

// The first reply (0x0e) holds a string wrapping the signature's format and bytes. The second
// reply is a bare 0x05, so the second sign call is refused.
TEST(ssh_agent_client, SignRequestCarriesTheBlobAndTheFlags) {
  const std::string blob = key_blob("ssh-ed25519");
  std::string sig;
  ssh::wire_writer(sig).string("ssh-ed25519").string(std::string(64, 's'));
  std::string response = "\x0e";
  ssh::wire_writer(response).string(sig);
  scripted_agent agent({framed(response), framed("\x05")});
  auto connection = ssh::open_ssh_agent();
  ASSERT_TRUE(connection);
  auto signed_data = (*connection)->sign(blob, "data");
  ASSERT_TRUE(signed_data) << signed_data.error().message();
  EXPECT_EQ(signed_data->format, "ssh-ed25519");
  EXPECT_EQ(signed_data->bytes, std::string(64, 's'));
  auto refused = (*connection)->sign(blob, "data", ssh::agent_rsa_sha2_512);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "agent: failed to sign challenge");
  std::string expected = "\x0d";
  // Each sign request is tag 0x0d, the key blob, the data and a flags word. Without flags the word
  // is 0, and agent_rsa_sha2_512 is written as 4.
  ssh::wire_writer(expected).string(blob).string("data").uint32(0);
  std::string with_flags = "\x0d";
  ssh::wire_writer(with_flags).string(blob).string("data").uint32(4);
  EXPECT_EQ(agent.requests(), (std::vector<std::string>{expected, with_flags}));
}

// An agent that never answers, or sends part of a reply and stops: the
// request ends at the reply limit, counted from the request.
TEST(ssh_agent_client, ReplyLimit) {
  using namespace std::chrono_literals;
  {
    silent_ssh_agent silent;
    ::setenv("SSH_AUTH_SOCK", silent.socket_path().c_str(), 1);
    // The limit passed here bounds each request's wait. Both keys and sign fail with the same
    // text, which names the socket path and the limit.
    auto connection = ssh::open_ssh_agent(300ms);
    ASSERT_TRUE(connection);
    const std::string text =
        "agent: client error: read unix " + silent.socket_path() + ": no reply from the agent within 300 milliseconds";
    auto keys = (*connection)->keys();
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().message(), text);
    auto sig = (*connection)->sign(key_blob("ssh-ed25519"), "data");
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().message(), text);
  }
  {
    // Only 1 of the 10 promised bytes arrives, and hold_open keeps the connection so that no EOF
    // comes. The client must therefore stop at the limit, which the text gives as "1 second" in
    // the singular.
    scripted_agent agent({u32(10) + "\x0c"}, true);
    auto connection = ssh::open_ssh_agent(1s);
    ASSERT_TRUE(connection);
    auto keys = (*connection)->keys();
    ASSERT_FALSE(keys);
    EXPECT_TRUE(keys.error().message().ends_with(": no reply from the agent within 1 second")) << keys.error().message();
  }
}

// A socket path that does not exist gives the fixed text, and an unset SSH_AUTH_SOCK also fails to
// open.
TEST(ssh_agent_client, NoAgentGivesTheFixedText) {
  temp_dir dir;
  ::setenv("SSH_AUTH_SOCK", (dir / "none.sock").c_str(), 1);
  auto connection = ssh::open_ssh_agent();
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message(),
            "SSH agent requested, but could not detect Pageant or Windows native SSH agent");
  ::unsetenv("SSH_AUTH_SOCK");
  EXPECT_FALSE(ssh::open_ssh_agent());
}

// Runs against a real ssh-agent. Keys are expected back in the order they were added.
TEST(ssh_agent_client, ListsAndSignsWithSshAgent) {
  ssh_agent_process agent;
  temp_dir dir;
  make_ssh_key("ed25519", dir / "k1");
  make_ssh_key("rsa", dir / "k2");
  agent.add(dir / "k1");
  agent.add(dir / "k2");
  ::setenv("SSH_AUTH_SOCK", agent.socket_path().c_str(), 1);
  auto connection = ssh::open_ssh_agent();
  ASSERT_TRUE(connection);
  auto keys = (*connection)->keys();
  ASSERT_TRUE(keys) << keys.error().message();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].algorithm, "ssh-ed25519");
  EXPECT_EQ((*keys)[0].blob, public_key_blob(dir / "k1.pub"));
  EXPECT_EQ((*keys)[1].algorithm, "ssh-rsa");
  for (const ssh::agent_key& key : *keys) {
    auto sig = (*connection)->sign(key.blob, "challenge");
    ASSERT_TRUE(sig) << sig.error().message();
    // With flags 0 an RSA key signs with its default, SHA-1.
    EXPECT_EQ(sig->format, key.algorithm);
    auto parsed = ssh::parse_public_key(key.blob);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(ssh::verify_signature(*parsed, "challenge", *sig));
    // Changing one byte of the message must make verification fail.
    EXPECT_FALSE(ssh::verify_signature(*parsed, "challengf", *sig));
  }
  // The flags of RFC 8332 ask the RSA key for SHA-2.
  for (const auto& [flags, format] : {std::pair{ssh::agent_rsa_sha2_256, "rsa-sha2-256"},
                                      std::pair{ssh::agent_rsa_sha2_512, "rsa-sha2-512"}}) {
    auto sig = (*connection)->sign((*keys)[1].blob, "challenge", flags);
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_EQ(sig->format, format);
    auto parsed = ssh::parse_public_key((*keys)[1].blob);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(ssh::verify_signature(*parsed, "challenge", *sig));
  }
}

}  // namespace
}  // namespace pull::testing
