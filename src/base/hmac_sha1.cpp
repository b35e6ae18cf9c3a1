/*
 * Computes HMAC-SHA1 with the one-shot sha1::of hashes: the key is brought to one 64-byte block,
 * and the inner digest of its 0x36 pad and the data is hashed again after its 0x5c pad.
 */
#include "base/hmac_sha1.hpp"

#include "base/sha1.hpp"

namespace pull {

namespace {

constexpr std::size_t block_size = 64;

std::string digest_bytes(const object_hash& h) {
  return std::string(reinterpret_cast<const char*>(h.bytes.data()), object_hash::size);
}

}  // namespace

std::string hmac_sha1(std::string_view key, std::string_view data) {
  // A key longer than the block is replaced by its 20-byte digest before the zero padding.
  std::string k = key.size() > block_size ? digest_bytes(sha1::of(key)) : std::string(key);
  k.resize(block_size, '\0');
  std::string inner_pad = k;
  std::string outer_pad = k;
  for (std::size_t i = 0; i < block_size; ++i) {
    inner_pad[i] = static_cast<char>(inner_pad[i] ^ 0x36);
    outer_pad[i] = static_cast<char>(outer_pad[i] ^ 0x5c);
  }
  const std::string inner = digest_bytes(sha1::of({inner_pad, data}));
  return digest_bytes(sha1::of({outer_pad, inner}));
}

}  // namespace pull
