// The SSH transport against servers that break the protocol: a scripted
// server that sends fixed bytes, and a proxy in front of sshd that damages
// what the server sends.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <gcrypt.h>

#include "base/gcrypt_library.hpp"
#include "remote/ssh/algorithm_negotiation.hpp"
#include "remote/ssh/gcrypt_support.hpp"
#include "remote/ssh/key_exchange.hpp"
#include "remote/ssh/packet_stream.hpp"
#include "remote/ssh/public_key.hpp"
#include "remote/ssh/signature_check.hpp"
#include "remote/ssh/ssh_transport.hpp"
#include "remote/ssh/wire.hpp"
#include "remote/upload_pack_session.hpp"
#include "support/sockets.hpp"
#include "support/ssh_key_blobs.hpp"
#include "support/ssh_peers.hpp"
#include "support/ssh_server_exchange.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

// Waits for a descriptor to be readable; false once `stop` is set.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  // Polls in 50 ms steps so that `stop` is seen within 50 ms; a timeout or a poll error just loops
  // again. A hang-up also counts as readable, and the caller's recv then returns 0.
  pollfd p{fd, POLLIN, 0};
  while (!stop) {
    if (::poll(&p, 1, 50) > 0) return true;
  }
  return false;
}

// Takes one connection, sends fixed bytes, and reads what the client sends
// until it closes.
class raw_server {
 public:
  // The thread waits for one connection, sends the fixed bytes once, then drains what the client
  // writes. This keeps the connection open until the client closes it or the destructor sets
  // `stop_`.
  explicit raw_server(std::string bytes) {
    const bound_socket bound = loopback_socket(4);
    listener_ = bound.socket;
    port_ = bound.port;
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      // If the server is stopped before any client connects, nothing is accepted and the thread
      // ends.
      if (!wait_readable(listener_, stop_)) return;
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      send_all(c, bytes);
      char buffer[4096];
      // Only reads and drops bytes. The loop ends on end of stream, on a receive error, or on
      // stop.
      while (wait_readable(c, stop_) && ::recv(c, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(c);
    });
  }
  // Sets stop before the join, so the thread leaves its 50 ms poll loop. The listener is closed
  // only after the join, so the thread never polls a closed descriptor.
  ~raw_server() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  // Read by the thread, so the constructor sets it before the thread starts.
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Written by the destructor and read by the thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Relays one connection to sshd and damages one byte of what the server
// sends: the last byte of the key-exchange reply's signature, or a byte of
// the first packet under the new keys.
class damaging_proxy {
 public:
  // signature flips a bit in the key-exchange reply's last payload byte; first_encrypted_packet
  // flips a bit once the server's NEWKEYS has gone by.
  enum class damage { signature, first_encrypted_packet };

  // Binds the listener before the relay thread starts, so port() is valid as soon as the
  // constructor returns.
  damaging_proxy(std::uint16_t server_port, damage what) : server_port_(server_port), what_(what) {
    const bound_socket bound = loopback_socket(4);
    listener_ = bound.socket;
    port_ = bound.port;
    thread_ = std::thread([this] { relay(); });
  }
  ~damaging_proxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  // Client bytes go to sshd unchanged. Server bytes are buffered in `from_server` and passed on
  // only as whole version lines or whole plaintext packets, so the damaged packet can be found and
  // changed before it is sent.
  void relay() {
    if (!wait_readable(listener_, stop_)) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = connect_loopback(server_port_);
    // If sshd cannot be reached, closing the client makes its handshake end at end of stream.
    if (server < 0) {
      ::close(client);
      return;
    }
    // Holds at most one partial line or packet while parsing; after damage, everything is passed
    // on at once.
    std::string from_server;  // not yet passed on
    // identified: the server's version line has been passed on. encrypted: NEWKEYS has gone by in
    // first_encrypted_packet mode. damaged: the one bit has been flipped.
    bool identified = false, encrypted = false, damaged = false;
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stop_) {
      // The 50 ms timeout lets the loop see `stop_` even when neither side sends anything.
      if (::poll(fds, 2, 50) <= 0) continue;
      char buffer[65536];
      // Any revents, hang-up included, leads to recv; a result of 0 or less ends the relay.
      if (fds[0].revents != 0) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        send_all(server, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      if (fds[1].revents != 0) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        from_server.append(buffer, static_cast<std::size_t>(n));
        // Pass on whole lines and packets, looking at each.
        for (;;) {
          // Bytes under the new keys cannot be parsed, so from here on they pass through raw. In
          // first_encrypted_packet mode, the proxy waits for more than 12 bytes, then flips a bit
          // at offset 10, inside the first packet sent under the new keys. The client's check of
          // that packet then fails, which the test expects as "MAC failure". With 12 bytes or
          // fewer, the break keeps them buffered until more arrive.
          if (damaged || encrypted) {
            if (encrypted && !damaged && from_server.size() > 12) {
              from_server[10] ^= 1;
              damaged = true;
            }
            if (damaged) {
              send_all(client, from_server);
              from_server.clear();
            }
            break;
          }
          // Passes the version line on up to and including its '\n'.
          if (!identified) {
            const auto end = from_server.find('\n');
            if (end == std::string::npos) break;
            send_all(client, from_server.substr(0, end + 1));
            from_server.erase(0, end + 1);
            identified = true;
            continue;
          }
          // A length (4 bytes), the padding length (1) and the message type (1) must all be
          // present before the packet can be looked at.
          if (from_server.size() < 6) break;
          // The length counts everything after its own 4 bytes, so a packet is complete at 4 +
          // length bytes.
          ssh::wire_reader in(from_server);
          const std::uint32_t length = *in.uint32();
          if (from_server.size() < 4 + std::size_t{length}) break;
          std::string packet = from_server.substr(0, 4 + length);
          from_server.erase(0, 4 + length);
          // Plaintext layout: length(4), padding length(1), payload starting with its type, then
          // padding.
          const auto padding = static_cast<unsigned char>(packet[4]);
          const auto type = static_cast<unsigned char>(packet[5]);
          // Type 31 is the key-exchange reply, whose last field is the signature. The payload's
          // last byte sits just before the padding. Example: length 100 and padding 8 give index 4
          // + 100 − 8 − 1 = 95.
          if (type == 31 && what_ == damage::signature) {
            packet[4 + length - padding - 1] ^= 1;
            damaged = true;
          }
          // Type 21 is NEWKEYS; the server's bytes after it use the new keys. In signature mode
          // `damaged` is already true, so the stream passes through raw from here.
          if (type == 21) encrypted = what_ == damage::first_encrypted_packet;
          send_all(client, packet);
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  std::uint16_t server_port_;
  damage what_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};


// A byte stream over a socket, for the scripted SSH server.
class socket_stream final : public byte_reader, public byte_writer {
 public:
  // Lets packet_stream read and write the accepted socket directly.
  explicit socket_stream(int fd) : fd_(fd) {}
  // A negative recv becomes a failure. When the peer has closed, recv returns 0, which is passed
  // back as a zero-byte read.
  result<std::size_t> read(std::span<char> buffer) override {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return fail("recv failed");
    return static_cast<std::size_t>(n);
  }
  // The result of send_all is not checked; write always reports success.
  status write(std::string_view bytes) override {
    send_all(fd_, bytes);
    return {};
  }

 private:
  int fd_;
};

// An SSH server of the test's own that completes the key exchange
// (curve25519, an Ed25519 host key, aes128-ctr with hmac-sha2-256) and then
// breaks the protocol the way its script says.
class scripted_ssh_server {
 public:
  // Each script names the step at which the server leaves the protocol; run() follows the normal
  // order until that step.
  enum class script {
    unknown_message_during_authentication,
    data_beyond_the_window,
    signature_of_another_algorithm,
    signature_that_does_not_parse,
    none_accepted_channel_refused,
    exec_refused,
    requests_from_the_server,
    silent_after_exec,
    // "none" refused, "publickey" taken with the first key that signs
    // (checked), then the channel refused.
    publickey_accepted_channel_refused
  };


  // `exchange`: how the key exchange goes; `server_sig_algs`: the
  // "server-sig-algs" of SSH_MSG_EXT_INFO sent after NEWKEYS, if any.
  explicit scripted_ssh_server(script what, server_exchange exchange = {},
                               std::optional<std::string> server_sig_algs = std::nullopt)
      : what_(what), exchange_(std::move(exchange)), server_sig_algs_(std::move(server_sig_algs)) {
    // The first signature script keeps the signature bytes but replaces the algorithm name in
    // front of them with "rsa-sha2-256". The second sends only an "ssh-ed25519" name with no
    // signature after it, so parsing fails.
    if (what_ == script::signature_of_another_algorithm) {
      exchange_.signature = [](const std::string& signature) {
        ssh::wire_reader parts(signature);
        (void)parts.string();
        return ssh_field("rsa-sha2-256") + std::string(parts.rest());
      };
    } else if (what_ == script::signature_that_does_not_parse) {
      exchange_.signature = [](const std::string&) { return ssh_field("ssh-ed25519"); };
    }
    // The listener exists before the thread starts, so port() is usable right after construction.
    const bound_socket bound = loopback_socket(4);
    listener_ = bound.socket;
    port_ = bound.port;
    thread_ = std::thread([this] { serve(); });
  }
  // The joinable check is needed because answers() or public_key_requests() may already have
  // joined the thread.
  ~scripted_ssh_server() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // What the client answered to the server's own requests.
  std::vector<std::string> answers() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return answers_;
  }
  // The public-key requests: "query <algorithm>", "signed <algorithm>
  // <signature format> <verified|refused>".
  std::vector<std::string> public_key_requests() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return public_key_requests_;
  }

 private:
  // Serves one connection. The packet_stream wraps the socket both ways, and the drain afterwards
  // keeps the connection open until the client closes it or the server is stopped.
  void serve() {
    if (!wait_readable(listener_, stop_)) return;
    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    socket_stream io(c);
    ssh::packet_stream stream(io, io);
    // The client gives up partway through some scripts, which ends them.
    (void)run(stream);
    char buffer[4096];
    while (wait_readable(c, stop_) && ::recv(c, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(c);
  }

  // The order is fixed: the key exchange (which gives the session id), the optional EXT_INFO, the
  // service accept, the "none" request, authentication, the channel open, exec, and then data.
  // Each script returns or fails at its own point.
  status run(ssh::packet_stream& stream) {
    TRY_ASSIGN(const std::string session_id, run_server_exchange(stream, host_key_, exchange_));
    if (server_sig_algs_) {
      // Type 7 (EXT_INFO) with two extensions: server-sig-algs, and an extension with an empty
      // value that the client has to skip.
      std::string info = "\x07";
      ssh::wire_writer(info).uint32(2).string("server-sig-algs").string(*server_sig_algs_).string("x@example.com").string("");
      TRY(stream.write_packet(info));
    }

    // The contents are not checked; only the order of messages matters.
    TRY(stream.read_packet());  // the service request
    std::string accept = "\x06";
    ssh::wire_writer(accept).string("ssh-userauth");
    TRY(stream.write_packet(accept));
    TRY(stream.read_packet());  // "none"
    // Type 70 where the client waits for success; the test expects it to report that it expected
    // 52.
    if (what_ == script::unknown_message_during_authentication) return stream.write_packet("\x46");
    if (what_ == script::publickey_accepted_channel_refused) {
      TRY(take_public_key(stream, session_id));
    } else {
      // 52 is USERAUTH_SUCCESS, so "none" is accepted.
      TRY(stream.write_packet("\x34"));  // success
    }
    // Sends a global request (80) with want-reply set, and an "x11" channel open (90) from server
    // channel 5 with a window of 65536 and a packet size of 32768. It then reads until two answers
    // of type 82 or 92 arrive. Other packets, the client's own channel open among them, are
    // skipped, which is why this branch does not read the channel open separately.
    if (what_ == script::requests_from_the_server) {
      std::string request = "\x50";
      ssh::wire_writer(request).string("test@example.com").boolean(true);
      TRY(stream.write_packet(request));
      std::string open = "\x5a";
      ssh::wire_writer(open).string("x11").uint32(5).uint32(65536).uint32(32768);
      TRY(stream.write_packet(open));
      // The answers, among the client's own messages.
      while (answers_.size() < 2) {
        TRY_ASSIGN(const std::string_view packet, stream.read_packet());
        const auto type = static_cast<unsigned char>(packet[0]);
        if (type == 82 || type == 92) answers_.emplace_back(packet);
      }
    } else {
      TRY(stream.read_packet());  // the channel open
    }
    // Refuses channel 0 with type 92, reason 1 and the text "no". The client reports this as
    // "rejected: administratively prohibited (no)".
    if (what_ == script::none_accepted_channel_refused || what_ == script::requests_from_the_server ||
        what_ == script::publickey_accepted_channel_refused) {
      std::string refusal = "\x5c";
      ssh::wire_writer(refusal).uint32(0).uint32(1).string("no").string("");
      return stream.write_packet(refusal);
    }
    // Type 91 confirms channel 0 as server channel 7, with a window of 2097152 bytes and a packet
    // size of 32768.
    std::string confirmation = "\x5b";
    ssh::wire_writer(confirmation).uint32(0).uint32(7).uint32(2097152).uint32(32768);
    TRY(stream.write_packet(confirmation));
    // The exec request; RefusedCommand shows it runs git-upload-pack '/r'.
    TRY(stream.read_packet());  // exec
    // 100 is CHANNEL_FAILURE, which the client reports as a failed command.
    if (what_ == script::exec_refused) {
      std::string refused = "\x64";
      ssh::wire_writer(refused).uint32(0);
      return stream.write_packet(refused);
    }
    // 99 is CHANNEL_SUCCESS.
    std::string success = "\x63";
    ssh::wire_writer(success).uint32(0);
    TRY(stream.write_packet(success));
    // Returning leaves serve() draining the connection without sending, so the client's next read
    // stalls.
    if (what_ == script::silent_after_exec) return {};
    // One data message (94) on channel 0 carrying 40000 bytes;
    // DataBeyondTheWindowEndsTheConnection expects the client to find this more than its window
    // allows.
    std::string data = "\x5e";
    ssh::wire_writer(data).uint32(0).string(std::string(40000, 'x'));
    return stream.write_packet(data);
  }

  // Refuses "none" with "publickey" to go on, answers each query with
  // PK_OK, checks each signed request and takes the first that verifies.
  status take_public_key(ssh::packet_stream& stream, const std::string& session_id) {
    // Type 51 lists "publickey" as the method that can continue, with partial success false.
    std::string failure = "\x33";
    ssh::wire_writer(failure).name_list({"publickey"}).boolean(false);
    TRY(stream.write_packet(failure));
    for (;;) {
      TRY_ASSIGN(const std::string_view request_view, stream.read_packet());
      const std::string request(request_view);
      // substr(1) skips the message-type byte.
      ssh::wire_reader in(std::string_view(request).substr(1));
      TRY(in.string());  // user
      TRY(in.string());  // service
      TRY(in.string());  // "publickey"
      TRY_ASSIGN(const bool is_signed, in.boolean());
      TRY_ASSIGN(const std::string_view algorithm, in.string());
      TRY_ASSIGN(const std::string_view blob, in.string());
      if (!is_signed) {
        public_key_requests_.push_back("query " + std::string(algorithm));
        // 60 is PK_OK, which echoes the algorithm and the key blob.
        std::string ok = "\x3c";
        ssh::wire_writer(ok).string(algorithm).string(blob);
        TRY(stream.write_packet(ok));
        continue;
      }
      // The offset of the signature field in the request. Example: a request of 300 bytes with 120
      // left unread gives 180.
      const std::size_t signature_at = request.size() - in.rest().size();
      TRY_ASSIGN(const std::string_view signature_blob, in.string());
      // The signed data is the session id as an SSH string followed by every request byte before
      // the signature, type byte included.
      std::string signed_data = ssh_field(session_id) + request.substr(0, signature_at);
      auto key = ssh::parse_public_key(blob);
      auto signature = ssh::parse_signature(signature_blob);
      // Verified only when the key blob parses, the signature parses and the check passes.
      const bool verified = key && signature && ssh::verify_signature(*key, signed_data, *signature);
      // "?" stands for a signature that did not parse.
      public_key_requests_.push_back("signed " + std::string(algorithm) + " " +
                                     (signature ? signature->format : "?") + (verified ? " verified" : " refused"));
      if (verified) return stream.write_packet("\x34");
      TRY(stream.write_packet(failure));
    }
  }

  script what_;
  server_exchange exchange_;
  std::optional<std::string> server_sig_algs_;
  test_host_key host_key_;
  // Written by the server thread; read only after public_key_requests() has joined it.
  std::vector<std::string> public_key_requests_;
  // Written by the server thread; read only after answers() has joined it.
  std::vector<std::string> answers_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Builds an unencrypted packet with no MAC. The padding is at least 4 bytes, and 4 + 1 + payload +
// padding is a multiple of 8.
std::string plain_packet(const std::string& payload) {
  // The 5 is the length field plus the padding-length byte. Example: a 1-byte payload gives 8 − 6
  // = 2, raised to 10; the length field is then 1 + 1 + 10 = 12, and the packet is 16 bytes in
  // all.
  std::size_t padding = 8 - (5 + payload.size()) % 8;
  if (padding < 4) padding += 8;
  std::string out;
  ssh::wire_writer(out).uint32(static_cast<std::uint32_t>(1 + payload.size() + padding));
  out += static_cast<char>(padding);
  out += payload;
  out += std::string(padding, '\0');
  return out;
}

// Uses the client's own offer with only the key-exchange list replaced, so key exchange is the
// only list that can lack a common algorithm.
std::string server_kexinit(std::vector<std::string> kex) {
  ssh::kex_offer offer = ssh::client_offer();
  offer.kex = std::move(kex);
  return plain_packet(ssh::encode_kexinit(offer));
}

// gtest builds a new fixture for each test, so each test gets its own agent, and SSH_AUTH_SOCK
// points at it.
class ssh_hostile_server_test : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SSH_AUTH_SOCK", agent_.socket_path().c_str(), 1); }

  // The failure of a session with the server on the port.
  std::string failure(std::uint16_t port) {
    // The host-key callback accepts any key. The result is "connected" when a session is made, or
    // the error's text otherwise.
    ssh::ssh_transport transport([](std::string_view, std::string_view, std::string_view) -> status { return {}; });
    auto session = transport.make_session(endpoint{.protocol = "ssh", .host = "127.0.0.1", .port = port, .path = "/r"});
    if (session) return "connected";
    return session.error().message();
  }

  ssh_agent_process agent_;
};

// Each row is a raw_server that sends the bytes with no reply to anything the client says; the
// error text shows how far the client got.
TEST_F(ssh_hostile_server_test, ScriptedServers) {
  const std::string hello = "SSH-2.0-scripted\r\n";
  std::string disconnect = "\x01";
  ssh::wire_writer(disconnect).uint32(2).string("go away").string("");
  struct row {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  const std::vector<row> rows = {
      {"version too long", std::string(300, 'x'), "ssh: overflow reading version string"},
      {"lines before a version too long", "hello\r\n" + std::string(250, 'x'), "ssh: overflow reading version string"},
      {"first packet not key exchange", hello + plain_packet("\x02"), "ssh: first packet should be msgKexInit"},
      {"packet too large", hello + std::string("\0\4\x93\xe0", 4) + std::string(64, '\0'),
       "ssh: packet of 300000 bytes exceeds the limit of 262144"},
      {"padding longer than the packet", hello + std::string("\0\0\0\x0c\xc8", 5) + std::string(11, '\0'),
       "ssh: invalid padding length 200"},
      {"no common key exchange", hello + server_kexinit({"sntrup761x25519-sha512@openssh.com"}),
       "ssh: no common algorithm for key exchange; client offered: [curve25519-sha256@libssh.org "
       "ecdh-sha2-nistp256 ecdh-sha2-nistp384 ecdh-sha2-nistp521 diffie-hellman-group14-sha1], server offered: "
       "[sntrup761x25519-sha512@openssh.com]"},
      {"disconnect", hello + server_kexinit({"curve25519-sha256@libssh.org"}) + plain_packet(disconnect),
       "ssh: disconnect, reason 2: go away"},
  };
  // Each row gets a new server, which its destructor stops at the end of the loop body.
  for (const row& r : rows) {
    raw_server server(r.bytes);
    EXPECT_EQ(failure(server.port()), "ssh: handshake failed: " + r.expected) << r.name;
  }
}

// The proxy sits between the client and a real sshd, so everything but the flipped bit is sshd's
// own traffic.
TEST_F(ssh_hostile_server_test, DamagedSignatureFailsTheHandshake) {
  sshd_process sshd;
  damaging_proxy proxy(sshd.port(), damaging_proxy::damage::signature);
  EXPECT_EQ(failure(proxy.port()), "ssh: handshake failed: ssh: signature verification failed");
}

TEST_F(ssh_hostile_server_test, DamagedPacketFailsItsCheck) {
  sshd_process sshd;
  damaging_proxy proxy(sshd.port(), damaging_proxy::damage::first_encrypted_packet);
  EXPECT_EQ(failure(proxy.port()), "ssh: handshake failed: ssh: MAC failure");
}

TEST_F(ssh_hostile_server_test, UnknownMessageDuringAuthentication) {
  ensure_gcrypt();
  scripted_ssh_server server(scripted_ssh_server::script::unknown_message_during_authentication);
  EXPECT_EQ(failure(server.port()), "ssh: handshake failed: ssh: unexpected message type 70 (expected 52)");
}

TEST_F(ssh_hostile_server_test, SignaturesOfTheExchangeHash) {
  ensure_gcrypt();
  {
    scripted_ssh_server server(scripted_ssh_server::script::signature_of_another_algorithm);
    EXPECT_EQ(failure(server.port()),
              "ssh: handshake failed: ssh: invalid signature algorithm \"rsa-sha2-256\", expected \"ssh-ed25519\"");
  }
  {
    scripted_ssh_server server(scripted_ssh_server::script::signature_that_does_not_parse);
    EXPECT_EQ(failure(server.port()), "ssh: handshake failed: ssh: signature parse error");
  }
}

TEST_F(ssh_hostile_server_test, NoneAcceptedThenTheChannelRefused) {
  ensure_gcrypt();
  scripted_ssh_server server(scripted_ssh_server::script::none_accepted_channel_refused);
  EXPECT_EQ(failure(server.port()), "ssh: rejected: administratively prohibited (no)");
}

TEST_F(ssh_hostile_server_test, RefusedCommand) {
  ensure_gcrypt();
  scripted_ssh_server server(scripted_ssh_server::script::exec_refused);
  EXPECT_EQ(failure(server.port()), "ssh: command git-upload-pack '/r' failed");
}

// Besides the refused channel, the client must have answered the server's two requests.
TEST_F(ssh_hostile_server_test, ServersRequestsAreRefused) {
  ensure_gcrypt();
  scripted_ssh_server server(scripted_ssh_server::script::requests_from_the_server);
  EXPECT_EQ(failure(server.port()), "ssh: rejected: administratively prohibited (no)");
  // Expected: REQUEST_FAILURE (82) alone for the global request, and CHANNEL_OPEN_FAILURE (92) to
  // the server's channel 5 with reason 3 and text about the unknown x11 type.
  std::string refusal = "\x5c";
  ssh::wire_writer(refusal).uint32(5).uint32(3).string("unknown channel type: x11").string("");
  EXPECT_EQ(server.answers(), (std::vector<std::string>{"\x52", refusal}));
}

// The handshake and exec succeed; the error appears only when the advertised references are read.
TEST_F(ssh_hostile_server_test, DataBeyondTheWindowEndsTheConnection) {
  ensure_gcrypt();
  scripted_ssh_server server(scripted_ssh_server::script::data_beyond_the_window);
  ssh::ssh_transport transport([](std::string_view, std::string_view, std::string_view) -> status { return {}; });
  auto session =
      transport.make_session(endpoint{.protocol = "ssh", .host = "127.0.0.1", .port = server.port(), .path = "/r"});
  ASSERT_TRUE(session) << session.error().message();
  auto advertised = (*session)->get_advertised_references();
  ASSERT_FALSE(advertised);
  EXPECT_EQ(advertised.error().message(), "ssh: the server sent more than the channel window allows");
  (void)(*session)->close_session();
}

// The key decoder's table on the server's host key: a blob it refuses ends
// the handshake with its text; one it takes gets as far as the key's type
// against the agreed algorithm, or the signature.
TEST_F(ssh_hostile_server_test, HostKeyBlobTable) {
  ensure_gcrypt();
  // The server offers each table blob as its host key, whatever its own key is.
  for (const auto& row : key_blob_table()) {
    scripted_ssh_server server(scripted_ssh_server::script::none_accepted_channel_refused,
                               {.host_key_blob = row.blob});
    std::string expected = row.refusal;
    // An empty refusal means the decoder took the blob. A type other than ssh-ed25519 then fails
    // against the agreed algorithm. An ssh-ed25519 blob that is not the scripted server's key
    // fails the signature check.
    if (expected.empty()) {
      expected = row.type == "ssh-ed25519" ? "ssh: signature verification failed"
                                           : "ssh: host key of type " + row.type +
                                                 " does not suit the agreed algorithm ssh-ed25519";
    }
    EXPECT_EQ(failure(server.port()), "ssh: handshake failed: " + expected) << row.name;
  }
}

// Strict key exchange: with the server's mark, nothing but the exchange's own
// messages may come before NEWKEYS, and the sequence numbers start again with
// the new keys (or every MAC after them fails); without it, IGNORE and DEBUG
// are skipped there as anywhere.
TEST_F(ssh_hostile_server_test, StrictKeyExchange) {
  ensure_gcrypt();
  const std::string passed = "ssh: rejected: administratively prohibited (no)";
  // Type 2 (IGNORE) carrying the string "padding".
  const std::string ignore = "\x02" + ssh_field("padding");
  // Type 4 (DEBUG) with the display flag set, a message and an empty language tag.
  const std::string debug = "\x04\x01" + ssh_field("debugging") + ssh_field("");
  struct row {
    std::string name;
    server_exchange how;
    std::string expected;
  };
  const std::string violation = "ssh: handshake failed: ssh: strict key exchange: unexpected message type ";
  // Only the strict rows that send IGNORE or DEBUG before NEWKEYS fail. The other rows reach the
  // refused channel, which proves the MACs after NEWKEYS checked out under both ciphers.
  const std::vector<row> rows = {
      {"strict", {.strict = true}, passed},
      {"strict, IGNORE before NEWKEYS", {.strict = true, .before_newkeys = ignore},
       violation + "2 during the initial key exchange"},
      {"strict, DEBUG before NEWKEYS", {.strict = true, .before_newkeys = debug},
       violation + "4 during the initial key exchange"},
      {"strict, ChaCha20", {.cipher = "chacha20-poly1305@openssh.com", .strict = true}, passed},
      {"not strict, IGNORE before NEWKEYS", {.before_newkeys = ignore}, passed},
      {"not strict, DEBUG before NEWKEYS", {.before_newkeys = debug}, passed},
      {"not strict", {}, passed},
  };
  for (const row& r : rows) {
    scripted_ssh_server server(scripted_ssh_server::script::none_accepted_channel_refused, r.how);
    EXPECT_EQ(failure(server.port()), r.expected) << r.name;
  }
}

// An RSA key of the agent signs with the SHA-2 algorithm that the server's
// "server-sig-algs" names, SHA-512 first, and with SHA-1 ("ssh-rsa") only
// when it names neither or sends no extension information at all; an
// Ed25519 key signs as itself whatever the list.
TEST_F(ssh_hostile_server_test, RsaSignatureAlgorithmFollowsServerSigAlgs) {
  // Each row uses its own agent holding one key, and re-points SSH_AUTH_SOCK away from the
  // fixture's agent.
  ensure_gcrypt();
  temp_dir keys;
  for (const std::string type : {"rsa", "ed25519"}) {
    make_ssh_key(type, keys / type);
  }
  struct row {
    std::string key;
    std::optional<std::string> server_sig_algs;
    std::string algorithm;
  };
  const std::vector<row> rows = {
      {"rsa", std::nullopt, "ssh-rsa"},
      {"rsa", "ssh-ed25519,ssh-rsa", "ssh-rsa"},
      {"rsa", "", "ssh-rsa"},
      {"rsa", "ssh-ed25519,rsa-sha2-256,ssh-rsa", "rsa-sha2-256"},
      {"rsa", "rsa-sha2-256,rsa-sha2-512", "rsa-sha2-512"},
      {"ed25519", "rsa-sha2-512", "ssh-ed25519"},
  };
  for (const row& r : rows) {
    // A new agent each time, so the only key offered is the row's key.
    ssh_agent_process agent;
    agent.add(keys / r.key);
    ::setenv("SSH_AUTH_SOCK", agent.socket_path().c_str(), 1);
    scripted_ssh_server server(scripted_ssh_server::script::publickey_accepted_channel_refused, {},
                               r.server_sig_algs);
    const std::string shown = r.server_sig_algs.value_or("(none)");
    EXPECT_EQ(failure(server.port()), "ssh: rejected: administratively prohibited (no)") << shown;
    // Exactly one query, then one signed request, both using the row's algorithm; the signature's
    // own format names it too, and it verifies.
    EXPECT_EQ(server.public_key_requests(),
              (std::vector<std::string>{"query " + r.algorithm,
                                        "signed " + r.algorithm + " " + r.algorithm + " verified"}))
        << shown;
  }
}

// Servers that stop sending: with a short stall limit the connection fails
// with a clear text instead of waiting for ever.
const platform::wait_limits one_second_stall{.connect = std::chrono::seconds(30), .stall = std::chrono::seconds(1)};

// An empty byte string means the server never even sends a version line. The 1-second stall limit
// ends the handshake with the error text below.
TEST_F(ssh_hostile_server_test, ServerSilentFromTheStartStalls) {
  raw_server server("");
  ssh::ssh_transport transport([](std::string_view, std::string_view, std::string_view) -> status { return {}; },
                          one_second_stall);
  auto session =
      transport.make_session(endpoint{.protocol = "ssh", .host = "127.0.0.1", .port = server.port(), .path = "/r"});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "ssh: handshake failed: read tcp 127.0.0.1:" + std::to_string(server.port()) +
                                           ": stalled, no data received for 1 second");
}

// Here the stall comes after exec has succeeded, so the session is made; the read of the
// references fails, and its text carries no "handshake failed" prefix.
TEST_F(ssh_hostile_server_test, ServerSilentAfterTheCommandStalls) {
  ensure_gcrypt();
  scripted_ssh_server server(scripted_ssh_server::script::silent_after_exec);
  ssh::ssh_transport transport([](std::string_view, std::string_view, std::string_view) -> status { return {}; },
                          one_second_stall);
  auto session =
      transport.make_session(endpoint{.protocol = "ssh", .host = "127.0.0.1", .port = server.port(), .path = "/r"});
  ASSERT_TRUE(session) << session.error().message();
  auto advertised = (*session)->get_advertised_references();
  ASSERT_FALSE(advertised);
  EXPECT_EQ(advertised.error().message(),
            "read tcp 127.0.0.1:" + std::to_string(server.port()) + ": stalled, no data received for 1 second");
  (void)(*session)->close_session();
}

}  // namespace
}  // namespace pull::testing
