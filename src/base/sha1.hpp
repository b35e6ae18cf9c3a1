// SHA-1, computed incrementally or of bytes at hand.
//
// Once libgcrypt's random generator is in use (an SSH key exchange uses
// it), every hasher made polls it for entropy, which costs about 12 us on a
// virtual machine where RDRAND is slow: bytes at hand are hashed with of(),
// which makes no hasher, and a hasher is kept for more than one object
// (take_digest() starts it afresh).
#pragma once

#include <initializer_list>
#include <string_view>

#include "base/object_hash.hpp"

namespace pull {

class sha1 {
 public:
  sha1();
  ~sha1();
  sha1(const sha1&) = delete;
  sha1& operator=(const sha1&) = delete;

  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);
  // The digest of everything given so far; the hasher may go on afterwards.
  object_hash digest() const;
  // The digest of everything given so far; the hasher then starts afresh,
  // as a new one would.
  object_hash take_digest();

  static object_hash of(std::string_view bytes);
  // The digest of the pieces one after another.
  static object_hash of(std::initializer_list<std::string_view> pieces);

 private:
  void* handle_;
};

}  // namespace pull
