// zlib streams made for the tests, independently of the code under test:
// deflated by zlib itself, or one stored block, so that every byte of a
// damaged stream is under the test's control.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/byte_fields.hpp"

namespace pull::testing {

inline std::string zlib_of(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                     static_cast<uLong>(data.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// A stream of one final stored block (at most 65535 bytes) and its Adler-32.
inline std::string stored_zlib(std::string_view data) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const auto n = static_cast<std::uint16_t>(data.size());
  const auto complement = static_cast<std::uint16_t>(~n);
  std::string out = "\x78\x01\x01";
  out += {static_cast<char>(n & 0xff), static_cast<char>(n >> 8), static_cast<char>(complement & 0xff),
          static_cast<char>(complement >> 8)};
  return out + std::string(data) + be32(b << 16 | a);
}

}  // namespace pull::testing
