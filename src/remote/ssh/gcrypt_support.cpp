/*
 * Wraps the libgcrypt calls for random bytes and digests; the functions that draw random bytes or
 * hash call ensure_gcrypt() first. The hasher keeps its libgcrypt handle as void*, so its header
 * needs no libgcrypt include.
 */
#include "remote/ssh/gcrypt_support.hpp"

#include <gcrypt.h>

#include <cstdlib>
#include <cstring>

#include "base/gcrypt_library.hpp"

namespace pull::ssh {

std::string random_key_bytes(std::size_t count) {
  ensure_gcrypt();
  std::string bytes(count, '\0');
  // Strong randomness for key material; cookies and padding use the cheaper nonce generator below.
  gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
  return bytes;
}

std::string random_nonce_bytes(std::size_t count) {
  ensure_gcrypt();
  std::string bytes(count, '\0');
  gcry_create_nonce(bytes.data(), bytes.size());
  return bytes;
}

std::size_t digest_size(hash_algorithm algorithm) {
  switch (algorithm) {
    case hash_algorithm::sha1:
      return 20;
    case hash_algorithm::sha256:
      return 32;
    case hash_algorithm::sha384:
      return 48;
    case hash_algorithm::sha512:
      return 64;
  }
  // Reached only for a value outside the enum.
  return 0;
}

int gcrypt_hash_id(hash_algorithm algorithm) {
  switch (algorithm) {
    case hash_algorithm::sha1:
      return GCRY_MD_SHA1;
    case hash_algorithm::sha256:
      return GCRY_MD_SHA256;
    case hash_algorithm::sha384:
      return GCRY_MD_SHA384;
    case hash_algorithm::sha512:
      return GCRY_MD_SHA512;
  }
  return GCRY_MD_NONE;
}

const char* gcrypt_hash_name(hash_algorithm algorithm) {
  switch (algorithm) {
    case hash_algorithm::sha1:
      return "sha1";
    case hash_algorithm::sha256:
      return "sha256";
    case hash_algorithm::sha384:
      return "sha384";
    case hash_algorithm::sha512:
      return "sha512";
  }
  return "";
}

hasher::hasher(hash_algorithm algorithm) : algorithm_(algorithm), handle_(nullptr) {
  ensure_gcrypt();
  gcry_md_hd_t h = nullptr;
  // A handle that cannot be opened ends the process, so every constructed hasher holds an open
  // handle.
  if (gcry_md_open(&h, gcrypt_hash_id(algorithm), 0) != 0) std::abort();
  handle_ = h;
}

hasher::~hasher() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

hasher& hasher::update(std::string_view bytes) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size());
  return *this;
}

std::string hasher::digest() {
  const auto h = static_cast<gcry_md_hd_t>(handle_);
  // gcry_md_read finalizes the digest; the result is copied out at the length digest_size gives.
  const unsigned char* d = gcry_md_read(h, gcrypt_hash_id(algorithm_));
  return std::string(reinterpret_cast<const char*>(d), digest_size(algorithm_));
}

std::string digest_of(hash_algorithm algorithm, std::string_view bytes) {
  ensure_gcrypt();
  std::string out(digest_size(algorithm), '\0');
  // One-shot form: the output buffer is sized from digest_size before libgcrypt writes into it.
  gcry_md_hash_buffer(gcrypt_hash_id(algorithm), out.data(), bytes.data(), bytes.size());
  return out;
}

error gcrypt_failure(std::string_view what, unsigned int code) {
  // Gives messages of the form "ssh: <what>: <libgcrypt text>".
  return error("ssh: " + std::string(what) + ": " + gcry_strerror(code));
}

}  // namespace pull::ssh
