// The SSH client after KEXINIT, against a server of the target's own in this
// process that runs the key exchange for real (curve25519, an Ed25519 host
// key) and then sends the input's messages under the new keys. The client
// authenticates with a stand-in agent's Ed25519 key, opens the session
// channel, runs the command, writes a little and reads its output until the
// connection ends: so the input reaches the key exchange's reply and its
// signature, the extension information, the authentication replies and the
// channel's messages (open confirmation, window adjust, data, extended data,
// requests such as exit-status, end and close), and whatever else it holds.
//
// Input: a byte of choices, then records of a 2-byte big-endian length and a
// message. A record of length 0 waits (50 ms at most) for the client's next
// packet, so that replies can follow what they answer. Choices: bits 0-1 the
// cipher, bit 2 strict key exchange marked, bits 3-4 the first record taking
// the place of the reply's host key (1), server value (2) or signature (3),
// bit 5 the first record sent between the reply and NEWKEYS.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/ssh_agent_stream.hpp"
#include "platform/tcp_connection.hpp"
#include "remote/ssh/agent_client.hpp"
#include "remote/ssh/packet_stream.hpp"
#include "remote/ssh/session_channel.hpp"
#include "remote/ssh/ssh_connection.hpp"
#include "remote/ssh/user_authentication.hpp"
#include "remote/ssh/wire.hpp"
#include "support/ssh_server_exchange.hpp"

namespace {

using namespace pull;

using testing::ssh_field;

// One end of a socket pair, the client's connection or the server's.
class socket_connection final : public platform::tcp_connection {
 public:
  explicit socket_connection(int fd) : fd_(fd) {}
  ~socket_connection() override { (void)close(); }
  result<std::size_t> read(std::span<char> buffer) override {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return fail("read: use of closed network connection");
    return static_cast<std::size_t>(n);
  }
  status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return fail("write: broken pipe");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  void shut_down() override { ::shutdown(fd_, SHUT_RDWR); }
  void set_stall_limit(std::chrono::milliseconds) override {}
  status close() override {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    return {};
  }

 private:
  int fd_;
};

// The stand-in agent: one Ed25519 key, and a signature for any request.
class replaying_agent final : public platform::agent_stream {
 public:
  explicit replaying_agent(std::string_view replies) : replies_(replies) {}
  result<std::size_t> read(std::span<char> buffer) override { return replies_.read(buffer); }
  status write(std::string_view) override { return {}; }

 private:
  memory_reader replies_;
};

std::string agent_key_blob() { return ssh_field("ssh-ed25519") + ssh_field(std::string(32, 'k')); }

// The agent's replies, framed: the key list, then a signature.
const std::string& agent_replies() {
  static const std::string replies = [] {
    std::string list = "\x0c";
    ssh::wire_writer(list).uint32(1).string(agent_key_blob()).string("fuzz key");
    std::string sign = "\x0e";
    ssh::wire_writer(sign).string(ssh_field("ssh-ed25519") + ssh_field(std::string(64, 's')));
    return ssh_field(list) + ssh_field(sign);
  }();
  return replies;
}

// The server's host key, made once.
const testing::test_host_key& server_key() {
  static const testing::test_host_key key;
  return key;
}

struct cipher_choice {
  const char* cipher;
  const char* mac;
};

constexpr cipher_choice choices[] = {
    {"aes128-ctr", "hmac-sha2-256"},
    {"aes128-gcm@openssh.com", "hmac-sha2-256"},
    {"chacha20-poly1305@openssh.com", "hmac-sha2-256"},
    {"aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
};

struct script {
  std::uint8_t choices = 0;
  std::vector<std::string> records;
};

script parse_input(std::string_view input) {
  script s;
  s.choices = static_cast<std::uint8_t>(input[0]);
  input.remove_prefix(1);
  while (input.size() >= 2 && s.records.size() < 256) {
    const std::size_t length = std::size_t{static_cast<std::uint8_t>(input[0])} << 8 | static_cast<std::uint8_t>(input[1]);
    input.remove_prefix(2);
    s.records.emplace_back(input.substr(0, std::min(length, input.size())));
    input.remove_prefix(std::min(length, input.size()));
  }
  return s;
}

// Waits a little for the client's next packet; false when none comes.
bool next_client_packet(int fd, ssh::packet_stream& stream) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 50) <= 0) return false;
  return bool(stream.read_packet());
}

status serve(int fd, socket_connection& io, const script& s) {
  ssh::packet_stream stream(io, io);
  testing::server_exchange how{.cipher = choices[s.choices & 3].cipher, .mac = choices[s.choices & 3].mac,
                               .strict = (s.choices & 4) != 0};
  std::size_t next = 0;
  const auto take_first = [&]() -> std::optional<std::string> {
    if (next < s.records.size()) return s.records[next++];
    return std::nullopt;
  };
  switch ((s.choices >> 3) & 3) {
    case 1: how.host_key_blob = take_first(); break;
    case 2: how.server_public = take_first(); break;
    case 3:
      if (auto in_place = take_first()) how.signature = [in_place](const std::string&) { return *in_place; };
      break;
    default: break;
  }
  if ((s.choices & 32) != 0) {
    if (auto message = take_first(); message && !message->empty()) how.before_newkeys = message;
  }
  TRY(testing::run_server_exchange(stream, server_key(), how));

  for (; next < s.records.size(); ++next) {
    const std::string& record = s.records[next];
    if (record.empty()) {
      if (!next_client_packet(fd, stream)) break;
      continue;
    }
    TRY(stream.write_packet(record));
  }
  return {};
}

// Serves, then ends its side and reads what the client still sends until
// the client closes.
void run_server(int fd, const script& s) {
  socket_connection io(fd);
  (void)serve(fd, io, s);  // the client gives up partway through many inputs
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  for (;;) {
    auto n = io.read(buffer);
    if (!n || *n == 0) break;
  }
}

// The client's side: everything up to the command's output, each step only
// when the one before it succeeded.
void run_client(int fd) {
  const ssh::host_key_check trust_all = [](std::string_view, std::string_view, std::string_view) -> status {
    return {};
  };
  auto connection = ssh::ssh_connection::establish(std::make_unique<socket_connection>(fd), "127.0.0.1:22", trust_all);
  if (!connection) return;
  ssh::agent_connection agent(std::make_unique<replaying_agent>(agent_replies()));
  if (ssh::authenticate_user(**connection, "git", agent)) {
    ssh::session_channel channel(**connection);
    if (channel.open() && channel.exec("git-upload-pack '/r'")) {
      (void)channel.input().write("0000");
      (void)channel.close_input();
      char buffer[4096];
      for (int reads = 0; reads < 64; ++reads) {
        auto n = channel.output().read(buffer);
        if (!n || *n == 0) break;
      }
      for (int reads = 0; reads < 64; ++reads) {
        auto n = channel.error_output().read(buffer);
        if (!n || *n == 0) break;
      }
    }
    (void)channel.close();
  }
  (void)(*connection)->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const script s = parse_input(fuzzing::as_text(data, size));
  (void)server_key();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::thread server([fd = fds[1], &s] { run_server(fd, s); });
  run_client(fds[0]);
  server.join();
  return 0;
}
