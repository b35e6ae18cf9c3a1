// The SSH transport against servers that break the protocol: a scripted
// server that sends fixed bytes, and a proxy in front of sshd that damages
// what the server sends.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "remote/ssh/algorithm_negotiation.hpp"
#include "remote/ssh/ssh_transport.hpp"
#include "remote/ssh/wire.hpp"
#include "remote/upload_pack_session.hpp"
#include "support/git_daemon.hpp"
#include "support/ssh_peers.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

// Binds port 0 so the kernel picks a free loopback port, then reads the chosen port back with
// getsockname. Any failure only records a test failure, and the descriptor and port are still
// returned.
std::pair<int, std::uint16_t> listen_loopback() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen";
  }
  return {s, ntohs(address.sin_port)};
}

// Waits for a descriptor to be readable; false once `stop` is set.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  // The 50 ms poll timeout lets the loop recheck `stop` about every 50 ms, so a thread blocked
  // here ends soon after its owner sets the flag.
  pollfd p{fd, POLLIN, 0};
  while (!stop) {
    if (::poll(&p, 1, 50) > 0) return true;
  }
  return false;
}

// MSG_NOSIGNAL turns a write to a peer that has closed into an error instead of SIGPIPE. On any
// error or zero-byte send the rest is dropped silently, and short sends are resumed from where
// they stopped.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Takes one connection, sends fixed bytes, and reads what the client sends
// until it closes.
class raw_server {
 public:
  // The listener is opened before the thread starts because the thread reads `listener_` at once.
  // The bytes are moved into the lambda, so the thread owns its copy.
  explicit raw_server(std::string bytes) {
    std::tie(listener_, port_) = listen_loopback();
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      if (!wait_readable(listener_, stop_)) return;
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      send_all(c, bytes);
      char buffer[4096];
      // Reading and discarding the client's bytes keeps the connection open while the client
      // reacts to what was sent. The loop ends when the client closes or errs, or when `stop_` is
      // set.
      while (wait_readable(c, stop_) && ::recv(c, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(c);
    });
  }
  // `stop_` must be set before `join`, or a thread still waiting for a connection or for client
  // bytes would never return. The listener is closed only after the join because the thread may
  // still use it.
  ~raw_server() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Read by the server thread and written by the destructor, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Relays one connection to sshd and damages one byte of what the server
// sends: the last byte of the key-exchange reply's signature, or a byte of
// the first packet under the new keys.
class damaging_proxy {
 public:
  // `signature` flips a bit in the last payload byte of the type-31 packet.
  // `first_encrypted_packet` lets the key exchange through intact and flips a byte of the first
  // data after the type-21 packet.
  enum class damage { signature, first_encrypted_packet };

  damaging_proxy(std::uint16_t server_port, damage what) : server_port_(server_port), what_(what) {
    std::tie(listener_, port_) = listen_loopback();
    thread_ = std::thread([this] { relay(); });
  }
  ~damaging_proxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  // Serves a single connection. Client-to-server bytes are forwarded unchanged. Server bytes are
  // buffered in `from_server` and released a whole version line or packet at a time, so a damaged
  // byte can be placed by packet layout. If sshd cannot be reached, both sockets are closed and
  // the client sees the connection end.
  void relay() {
    if (!wait_readable(listener_, stop_)) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    std::string from_server;  // not yet passed on
    bool identified = false, encrypted = false, damaged = false;
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // Any readable event, including hangup or error, ends up in recv. A return of zero or less
    // breaks the loop, and both sockets are closed.
    while (!stop_) {
      if (::poll(fds, 2, 50) <= 0) continue;
      char buffer[65536];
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
          // After the damage is done, or once new keys are in use, packet lengths can no longer be
          // read in the clear. The buffer is then passed on as it arrives.
          if (damaged || encrypted) {
            // Waits until more than 12 bytes of the encrypted stream are buffered so that index 10
            // exists. Flipping it makes the client's integrity check on that packet fail. Until
            // then the bytes stay held.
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
          // The first line from the server is its version string. It is forwarded through its '\n'
          // unchanged before any binary packet parsing.
          if (!identified) {
            const auto end = from_server.find('\n');
            if (end == std::string::npos) break;
            send_all(client, from_server.substr(0, end + 1));
            from_server.erase(0, end + 1);
            identified = true;
            continue;
          }
          // Six bytes cover the 4-byte length, the padding-length byte and the message type that
          // are read below. Fewer means waiting for more data.
          if (from_server.size() < 6) break;
          ssh::wire_reader in(from_server);
          const std::uint32_t length = *in.uint32();
          // The length field does not count its own 4 bytes, so a whole packet is 4 + length
          // bytes. Partial packets stay buffered.
          if (from_server.size() < 4 + std::size_t{length}) break;
          std::string packet = from_server.substr(0, 4 + length);
          from_server.erase(0, 4 + length);
          const auto padding = static_cast<unsigned char>(packet[4]);
          const auto type = static_cast<unsigned char>(packet[5]);
          if (type == 31 && what_ == damage::signature) {
            // The padding sits at the end of the packet, so 4 + length - padding - 1 indexes the
            // last payload byte. Per the class comment, that is the last byte of the reply's
            // signature, and flipping it must make verification fail.
            packet[4 + length - padding - 1] ^= 1;
            damaged = true;
          }
          // Only in `first_encrypted_packet` mode does this switch the relay to raw forwarding for
          // the bytes after this packet. In `signature` mode `damaged` is already set by then.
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

// Frames a payload as an unencrypted packet, with padding chosen so that 5 header bytes + payload
// + padding is a multiple of 8 and padding is at least 4. Example: payload of 1 byte gives 8 - 6 %
// 8 = 2, raised to 10, for 16 bytes in total. The padding is zeros.
std::string plain_packet(const std::string& payload) {
  std::size_t padding = 8 - (5 + payload.size()) % 8;
  if (padding < 4) padding += 8;
  std::string out;
  ssh::wire_writer(out).uint32(static_cast<std::uint32_t>(1 + payload.size() + padding));
  out += static_cast<char>(padding);
  out += payload;
  out += std::string(padding, '\0');
  return out;
}

// Reuses the client's own offer with only the key-exchange list replaced, so every other algorithm
// list matches and only key exchange can fail to negotiate.
std::string server_kexinit(std::vector<std::string> kex) {
  ssh::kex_offer offer = ssh::client_offer();
  offer.kex = std::move(kex);
  return plain_packet(ssh::encode_kexinit(offer));
}

class ssh_hostile_server_test : public ::testing::Test {
 protected:
  // Points the transport at the fixture's running agent. As NoAgentFailsBeforeConnecting shows,
  // session creation fails before connecting when no agent can be reached.
  void SetUp() override { ::setenv("SSH_AUTH_SOCK", agent_.socket_path().c_str(), 1); }

  // The failure of a session with the server on the port.
  std::string failure(std::uint16_t port) {
    // The host-key check accepts every key, so any failure comes from the scripted bytes or the
    // damage rather than from trust. A successful session yields "connected", which makes an
    // unexpected success visible in the comparison.
    ssh_transport transport([](std::string_view, std::string_view, std::string_view) -> status { return {}; });
    auto session = transport.make_session(endpoint{.protocol = "ssh", .host = "127.0.0.1", .port = port, .path = "/r"});
    if (session) return "connected";
    return session.error().message();
  }

  ssh_agent_process agent_;
};

TEST_F(ssh_hostile_server_test, ScriptedServers) {
  const std::string hello = "SSH-2.0-scripted\r\n";
  std::string disconnect = "\x01";
  // The payload starts with byte 1 followed by a uint32 reason and two strings. The expected text
  // shows the client reporting reason 2 and "go away".
  ssh::wire_writer(disconnect).uint32(2).string("go away").string("");
  struct row {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // Each row exercises one handshake check. The version rows send no line end within the limit.
  // The two framing rows send a length or padding-length header that the client must reject before
  // reading a body. The "no common key exchange" row offers only a method the client does not
  // offer. The disconnect row lets negotiation succeed so that the disconnect is what stops the
  // handshake.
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
  for (const row& r : rows) {
    // A fresh server per row, destroyed, and so joined, at the end of each iteration.
    raw_server server(r.bytes);
    EXPECT_EQ(failure(server.port()), "ssh: handshake failed: " + r.expected) << r.name;
  }
}

TEST_F(ssh_hostile_server_test, DamagedSignatureFailsTheHandshake) {
  // The proxy stands between the client and a real sshd, so everything except the one flipped bit
  // is a valid handshake.
  sshd_process sshd;
  damaging_proxy proxy(sshd.port(), damaging_proxy::damage::signature);
  EXPECT_EQ(failure(proxy.port()), "ssh: handshake failed: ssh: signature verification failed");
}

TEST_F(ssh_hostile_server_test, DamagedPacketFailsItsCheck) {
  sshd_process sshd;
  damaging_proxy proxy(sshd.port(), damaging_proxy::damage::first_encrypted_packet);
  EXPECT_EQ(failure(proxy.port()), "ssh: handshake failed: ssh: MAC failure");
}

}  // namespace
}  // namespace pull::testing
