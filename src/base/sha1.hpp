// SHA-1, computed incrementally.
#pragma once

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

 private:
  void* handle_;
};

}  // namespace pull
