// When the client starts a new key exchange itself (RFC 4253 section 9):
// once one direction has carried this many packets, or this many bytes
// under an AES cipher or under ChaCha20, since its keys last changed.
#pragma once

#include <cstdint>

namespace pull::ssh {

struct rekey_limits {
  std::uint64_t packets = std::uint64_t{1} << 31;
  std::uint64_t aes_bytes = std::uint64_t{1} << 36;
  std::uint64_t chacha_bytes = std::uint64_t{1} << 30;
};

}  // namespace pull::ssh
