// The client's side of one key exchange method (RFC 4253 section 8,
// RFC 5656 section 4, RFC 8731): "curve25519-sha256@libssh.org",
// "ecdh-sha2-nistp256", "-nistp384", "-nistp521" and
// "diffie-hellman-group14-sha1"; the exchange hash and the keys derived
// from it (RFC 4253 section 7.2).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "remote/ssh/gcrypt_support.hpp"

namespace pull::ssh {

// What both sides said before the exchange, which the exchange hash covers.
struct kex_transcript {
  std::string client_identification;
  std::string server_identification;
  std::string client_kexinit;
  std::string server_kexinit;
};

struct kex_outcome {
  std::string host_key_blob;
  std::string signature_blob;
  std::string exchange_hash;
  std::string shared_secret;  // K in its mpint encoding
  hash_algorithm hash = hash_algorithm::sha256;
};

class key_exchange_method {
 public:
  virtual ~key_exchange_method() = default;
  // The method of the agreed name, with a fresh ephemeral key.
  static result<std::unique_ptr<key_exchange_method>> make(std::string_view name);

  // The client's message: KEX_ECDH_INIT or KEXDH_INIT.
  virtual std::string init_message() const = 0;
  // Reads the server's reply (its message number included) and computes the
  // shared secret and the exchange hash. The signature is not checked here.
  virtual result<kex_outcome> finish(std::string_view reply, const kex_transcript& transcript) = 0;
};

// The key of the given letter ('A' to 'F') and size from the exchange.
std::string derive_key(const kex_outcome& outcome, std::string_view session_id, char letter, std::size_t size);

}  // namespace pull::ssh
