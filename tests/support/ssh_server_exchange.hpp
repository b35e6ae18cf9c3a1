// The server's side of an SSH key exchange, for the SSH servers of the tests'
// own (the hostile-server tests' scripted server, the session fuzz target's):
// an Ed25519 host key made with libgcrypt, and one curve25519 exchange up to
// the new keys in both directions, with the parts a test puts in place.
// Header only, so that a fuzz target can use it without the test support
// library.
#pragma once

#include <gcrypt.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/gcrypt_library.hpp"
#include "remote/ssh/algorithm_negotiation.hpp"
#include "remote/ssh/gcrypt_support.hpp"
#include "remote/ssh/key_exchange.hpp"
#include "remote/ssh/packet_cipher.hpp"
#include "remote/ssh/packet_stream.hpp"
#include "remote/ssh/wire.hpp"

namespace pull::testing {

// The bytes as an SSH string: their length, then them.
inline std::string ssh_field(std::string_view bytes) {
  std::string out;
  ssh::wire_writer(out).string(bytes);
  return out;
}

class test_host_key {
 public:
  test_host_key() {
    ensure_gcrypt();
    gcry_sexp_t params = nullptr;
    gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))");
    gcry_pk_genkey(&key_, params);
    gcry_sexp_release(params);
    gcry_sexp_t q = gcry_sexp_find_token(key_, "q", 0);
    std::size_t length = 0;
    const char* data = gcry_sexp_nth_data(q, 1, &length);
    std::string point(data, length);
    gcry_sexp_release(q);
    if (point.size() == 33) point.erase(0, 1);  // the 0x40 prefix of a compressed point
    blob_ = ssh_field("ssh-ed25519") + ssh_field(point);
  }
  ~test_host_key() { gcry_sexp_release(key_); }
  test_host_key(const test_host_key&) = delete;
  test_host_key& operator=(const test_host_key&) = delete;

  const std::string& blob() const { return blob_; }

  // The signature blob of the data.
  std::string sign(std::string_view data) const {
    gcry_sexp_t d = nullptr, sig = nullptr;
    gcry_sexp_build(&d, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(data.size()),
                    data.data());
    gcry_pk_sign(&sig, d, key_);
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
    return ssh_field("ssh-ed25519") + ssh_field(rs);
  }

 private:
  gcry_sexp_t key_ = nullptr;
  std::string blob_;
};

// How the exchange goes; by default as a sound server's.
struct server_exchange {
  std::string cipher = "aes128-ctr";
  std::string mac = "hmac-sha2-256";
  // Marks strict key exchange ("kex-strict-s-v00@openssh.com") and keeps it.
  bool strict = false;
  // In the reply in place of the host key's blob, or of the server's value.
  std::optional<std::string> host_key_blob{};
  std::optional<std::string> server_public{};
  // Gets the signature blob of the exchange hash; gives the one sent.
  std::function<std::string(const std::string&)> signature{};
  // A message sent between the reply and NEWKEYS.
  std::optional<std::string> before_newkeys{};
};

// The exchange over the stream: identification lines, the server's offer
// (curve25519, ssh-ed25519, the cipher and MAC both ways), the reply,
// NEWKEYS both ways. Gives the session identifier.
inline result<std::string> run_server_exchange(ssh::packet_stream& stream, const test_host_key& key,
                                               const server_exchange& how) {
  const std::string server_id = "SSH-2.0-scripted";
  TRY(stream.write_identification(server_id));
  TRY_ASSIGN(const std::string client_id, stream.read_identification());
  TRY_ASSIGN(const std::string_view client_kexinit_view, stream.read_packet());
  const std::string client_kexinit(client_kexinit_view);
  ssh::kex_offer offer = ssh::client_offer();
  offer.kex = {"curve25519-sha256@libssh.org", "ext-info-s"};
  if (how.strict) offer.kex.emplace_back(ssh::strict_kex_server);
  offer.host_key = {"ssh-ed25519"};
  offer.cipher_client_to_server = offer.cipher_server_to_client = {how.cipher};
  offer.mac_client_to_server = offer.mac_server_to_client = {how.mac};
  const std::string server_kexinit = ssh::encode_kexinit(offer);
  TRY(stream.write_packet(server_kexinit));
  TRY_ASSIGN(const std::string_view init, stream.read_packet());
  ssh::wire_reader in(init.substr(1));
  TRY_ASSIGN(const std::string_view client_public, in.string());
  if (client_public.size() != 32) return fail("the client's curve25519 value is not 32 bytes");
  const std::string secret = ssh::random_nonce_bytes(32);
  std::string server_public(32, '\0'), shared(32, '\0');
  unsigned char base[32] = {9};
  gcry_ecc_mul_point(GCRY_ECC_CURVE25519, reinterpret_cast<unsigned char*>(server_public.data()),
                     reinterpret_cast<const unsigned char*>(secret.data()), base);
  gcry_ecc_mul_point(GCRY_ECC_CURVE25519, reinterpret_cast<unsigned char*>(shared.data()),
                     reinterpret_cast<const unsigned char*>(secret.data()),
                     reinterpret_cast<const unsigned char*>(client_public.data()));
  if (how.server_public) server_public = *how.server_public;
  const std::string& host_blob = how.host_key_blob ? *how.host_key_blob : key.blob();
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
  std::string signature = key.sign(outcome.exchange_hash);
  if (how.signature) signature = how.signature(signature);
  std::string reply = "\x1f";
  ssh::wire_writer(reply).string(host_blob).string(server_public).string(signature);
  TRY(stream.write_packet(reply));
  if (how.before_newkeys) TRY(stream.write_packet(*how.before_newkeys));
  TRY(stream.write_packet("\x15"));
  const std::string& id = outcome.exchange_hash;
  const auto keys = [&](char letter) {
    return ssh::packet_cipher::make(
        how.cipher, how.mac, ssh::derive_key(outcome, id, letter, ssh::cipher_iv_size(how.cipher)),
        ssh::derive_key(outcome, id, static_cast<char>(letter + 2), ssh::cipher_key_size(how.cipher)),
        ssh::derive_key(outcome, id, static_cast<char>(letter + 4), ssh::mac_key_size(how.cipher, how.mac)));
  };
  TRY_ASSIGN(auto outgoing, keys('B'));
  TRY_ASSIGN(auto incoming, keys('A'));
  stream.set_write_cipher(std::move(outgoing), how.strict);
  TRY(stream.read_packet());  // NEWKEYS
  stream.set_read_cipher(std::move(incoming), how.strict);
  return outcome.exchange_hash;
}

}  // namespace pull::testing
