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

#include <gcrypt.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/ssh_agent_stream.hpp"
#include "platform/tcp_connection.hpp"
#include "remote/ssh/agent_client.hpp"
#include "remote/ssh/algorithm_negotiation.hpp"
#include "remote/ssh/gcrypt_support.hpp"
#include "remote/ssh/key_exchange.hpp"
#include "remote/ssh/packet_cipher.hpp"
#include "remote/ssh/packet_stream.hpp"
#include "remote/ssh/session_channel.hpp"
#include "remote/ssh/ssh_connection.hpp"
#include "remote/ssh/user_authentication.hpp"
#include "remote/ssh/wire.hpp"

namespace {

using namespace pull;

std::string field(std::string_view bytes) {
  std::string out;
  ssh::wire_writer(out).string(bytes);
  return out;
}

// One end of a socket pair as the client's connection.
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

// The other end, for the server.
class socket_stream final : public byte_reader, public byte_writer {
 public:
  explicit socket_stream(int fd) : fd_(fd) {}
  result<std::size_t> read(std::span<char> buffer) override {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return fail("recv");
    return static_cast<std::size_t>(n);
  }
  status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return fail("send");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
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

std::string agent_key_blob() { return field("ssh-ed25519") + field(std::string(32, 'k')); }

// The agent's replies, framed: the key list, then a signature.
const std::string& agent_replies() {
  static const std::string replies = [] {
    std::string list = "\x0c";
    ssh::wire_writer(list).uint32(1).string(agent_key_blob()).string("fuzz key");
    std::string sign = "\x0e";
    ssh::wire_writer(sign).string(field("ssh-ed25519") + field(std::string(64, 's')));
    return field(list) + field(sign);
  }();
  return replies;
}

// The server's Ed25519 host key, made once.
struct host_key {
  gcry_sexp_t key = nullptr;
  std::string blob;

  host_key() {
    ssh::ensure_gcrypt();
    gcry_sexp_t params = nullptr;
    gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))");
    gcry_pk_genkey(&key, params);
    gcry_sexp_release(params);
    gcry_sexp_t q = gcry_sexp_find_token(key, "q", 0);
    std::size_t length = 0;
    const char* data = gcry_sexp_nth_data(q, 1, &length);
    std::string point(data, length);
    gcry_sexp_release(q);
    if (point.size() == 33) point.erase(0, 1);  // the 0x40 prefix of a compressed point
    blob = field("ssh-ed25519") + field(point);
  }

  std::string sign(std::string_view data) const {
    gcry_sexp_t d = nullptr, sig = nullptr;
    gcry_sexp_build(&d, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(data.size()),
                    data.data());
    gcry_pk_sign(&sig, d, key);
    gcry_sexp_release(d);
    std::string rs;
    for (const char* name : {"r", "s"}) {
      gcry_sexp_t part = gcry_sexp_find_token(sig, name, 0);
      std::size_t length = 0;
      const char* bytes = gcry_sexp_nth_data(part, 1, &length);
      rs += std::string(32 - std::min<std::size_t>(length, 32), '\0') + std::string(bytes, length);
      gcry_sexp_release(part);
    }
    gcry_sexp_release(sig);
    return field("ssh-ed25519") + field(rs);
  }
};

const host_key& server_key() {
  static const host_key key;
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

status serve(int fd, const script& s) {
  socket_stream io(fd);
  ssh::packet_stream stream(io, io);
  const cipher_choice& c = choices[s.choices & 3];
  const bool strict = (s.choices & 4) != 0;
  const unsigned replaced = (s.choices >> 3) & 3;
  const bool before_newkeys = (s.choices & 32) != 0;
  std::size_t next = 0;
  const auto take_first = [&]() -> std::optional<std::string> {
    if (next < s.records.size()) return s.records[next++];
    return std::nullopt;
  };

  const std::string server_id = "SSH-2.0-fuzz";
  TRY(stream.write_identification(server_id));
  TRY_ASSIGN(const std::string client_id, stream.read_identification());
  TRY_ASSIGN(const std::string_view client_kexinit_view, stream.read_packet());
  const std::string client_kexinit(client_kexinit_view);
  ssh::kex_offer offer = ssh::client_offer();
  offer.kex = {"curve25519-sha256@libssh.org", "ext-info-s"};
  if (strict) offer.kex.emplace_back(ssh::strict_kex_server);
  offer.host_key = {"ssh-ed25519"};
  offer.cipher_client_to_server = offer.cipher_server_to_client = {c.cipher};
  offer.mac_client_to_server = offer.mac_server_to_client = {c.mac};
  const std::string server_kexinit = ssh::encode_kexinit(offer);
  TRY(stream.write_packet(server_kexinit));
  TRY_ASSIGN(const std::string_view init, stream.read_packet());
  ssh::wire_reader in(init.substr(1));
  TRY_ASSIGN(const std::string_view client_public, in.string());
  const std::string secret = ssh::random_key_bytes(32);
  std::string server_public(32, '\0'), shared(32, '\0');
  unsigned char base[32] = {9};
  gcry_ecc_mul_point(GCRY_ECC_CURVE25519, reinterpret_cast<unsigned char*>(server_public.data()),
                     reinterpret_cast<const unsigned char*>(secret.data()), base);
  if (client_public.size() == 32) {
    gcry_ecc_mul_point(GCRY_ECC_CURVE25519, reinterpret_cast<unsigned char*>(shared.data()),
                       reinterpret_cast<const unsigned char*>(secret.data()),
                       reinterpret_cast<const unsigned char*>(client_public.data()));
  }
  std::string host_blob = server_key().blob;
  std::optional<std::string> signature_in_place;
  if (replaced == 1) {
    if (auto r = take_first()) host_blob = *r;
  } else if (replaced == 2) {
    if (auto r = take_first()) server_public = *r;
  } else if (replaced == 3) {
    signature_in_place = take_first();
  }
  ssh::kex_outcome outcome;
  outcome.hash = ssh::hash_algorithm::sha256;
  ssh::wire_writer(outcome.shared_secret).mpint_magnitude(shared);
  std::string transcript;
  ssh::wire_writer(transcript)
      .string(client_id)
      .string(server_id)
      .string(client_kexinit)
      .string(server_kexinit)
      .string(host_blob)
      .string(client_public)
      .string(server_public)
      .raw(outcome.shared_secret);
  outcome.exchange_hash = ssh::digest_of(ssh::hash_algorithm::sha256, transcript);
  std::string reply = "\x1f";
  ssh::wire_writer(reply).string(host_blob).string(server_public).string(
      signature_in_place ? *signature_in_place : server_key().sign(outcome.exchange_hash));
  TRY(stream.write_packet(reply));
  if (before_newkeys) {
    if (auto r = take_first(); r && !r->empty()) TRY(stream.write_packet(*r));
  }
  TRY(stream.write_packet("\x15"));
  const std::string& id = outcome.exchange_hash;
  const auto keys = [&](char letter) {
    return ssh::packet_cipher::make(c.cipher, c.mac, ssh::derive_key(outcome, id, letter, ssh::cipher_iv_size(c.cipher)),
                                    ssh::derive_key(outcome, id, static_cast<char>(letter + 2),
                                                    ssh::cipher_key_size(c.cipher)),
                                    ssh::derive_key(outcome, id, static_cast<char>(letter + 4),
                                                    ssh::mac_key_size(c.cipher, c.mac)));
  };
  TRY_ASSIGN(auto outgoing, keys('B'));
  TRY_ASSIGN(auto incoming, keys('A'));
  stream.set_write_cipher(std::move(outgoing), strict);
  TRY(stream.read_packet());  // NEWKEYS
  stream.set_read_cipher(std::move(incoming), strict);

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

void run_server(int fd, const script& s) {
  (void)serve(fd, s);  // the client gives up partway through many inputs
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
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
