// What the SSH code needs from libgcrypt besides its algorithms (its start-up
// is base/gcrypt_library.hpp): random bytes, digests, and big numbers in the
// SSH encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull::ssh {

// Random bytes for keys (strong) and for cookies and padding (nonce quality).
std::string random_key_bytes(std::size_t count);
std::string random_nonce_bytes(std::size_t count);

enum class hash_algorithm { sha1, sha256, sha384, sha512 };

std::size_t digest_size(hash_algorithm algorithm);
int gcrypt_hash_id(hash_algorithm algorithm);
// The name libgcrypt's signature data uses ("sha1", "sha256", ...).
const char* gcrypt_hash_name(hash_algorithm algorithm);

// A digest computed in parts.
class hasher {
 public:
  explicit hasher(hash_algorithm algorithm);
  ~hasher();
  hasher(const hasher&) = delete;
  hasher& operator=(const hasher&) = delete;

  hasher& update(std::string_view bytes);
  std::string digest();

 private:
  hash_algorithm algorithm_;
  void* handle_;
};

std::string digest_of(hash_algorithm algorithm, std::string_view bytes);

// The libgcrypt error text after a prefix.
error gcrypt_failure(std::string_view what, unsigned int code);

}  // namespace pull::ssh
