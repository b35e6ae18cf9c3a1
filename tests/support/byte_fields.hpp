// The fields of Git's binary files as the tests write them, independently of
// the code under test: big-endian numbers, object names as bytes, and the
// SHA-1 trailer that ends a pack or an index file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/object_hash.hpp"
#include "base/sha1.hpp"

namespace pull::testing {

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The 20 bytes of an object name.
inline std::string name_bytes(const object_hash& h) {
  return std::string(reinterpret_cast<const char*>(h.bytes.data()), object_hash::size);
}

// The bytes followed by their SHA-1.
inline std::string with_trailer(const std::string& body) { return body + name_bytes(sha1::of(body)); }

// The last 20 bytes: a pack's or an index file's trailer.
inline object_hash trailer_of(const std::string& bytes) {
  object_hash h;
  std::copy_n(bytes.end() - object_hash::size, object_hash::size, h.bytes.begin());
  return h;
}

}  // namespace pull::testing
