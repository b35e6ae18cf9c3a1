// The Adler-32 checksum against zlib's, over lengths around the blocks it
// is computed in and from any starting value.
#include "base/adler32.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace pull {
namespace {

TEST(Adler32, SameAsZlib) {
  std::mt19937 random(7);
  // The vector holds three blocks of 5552 bytes and 100 more, so the longest length, bytes.size()
  // - 3, still fits at offset 3 and ends exactly at the last byte.
  std::vector<unsigned char> bytes(3 * 5552 + 100);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  // All bytes 0xff make the sums grow fastest.
  std::vector<unsigned char> full(bytes.size(), 0xff);
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 5551, 5552, 5553, 5552 + 16, 2 * 5552 + 7, bytes.size() - 3};
  // The starting values are the default 1, zero, both halves at 65520 (the largest value below the
  // Adler-32 modulus 65521), and one mixed pair.
  const std::uint32_t starts[] = {1, 0, 65520u << 16 | 65520u, 12345u << 16 | 54321u};
  for (const auto* data : {&bytes, &full}) {
    for (const std::size_t length : lengths) {
      // Offsets 1 and 3 move the start away from the vector's first byte.
      for (const std::size_t offset : {0, 1, 3}) {
        for (const std::uint32_t start : starts) {
          const unsigned char* p = data->data() + offset;
          EXPECT_EQ(adler32_update(start, p, length), adler32(start, p, static_cast<uInt>(length)))
              << "length " << length << " offset " << offset << " start " << start;
        }
      }
    }
  }
}

TEST(Adler32, InPiecesAsWhole) {
  std::vector<unsigned char> bytes(70000);
  std::mt19937 random(9);
  for (auto& b : bytes) b = static_cast<unsigned char>(random() % 7);
  std::uint32_t pieces = 1;
  // Piece lengths grow as 1, 4, 13, 40 and so on (n*3+1), and the last piece is cut to what
  // remains. This chains many different sizes through the running value, which must then equal the
  // sum over the whole buffer.
  for (std::size_t at = 0, n = 1; at < bytes.size(); at += n, n = n * 3 + 1) {
    pieces = adler32_update(pieces, bytes.data() + at, std::min(n, bytes.size() - at));
  }
  EXPECT_EQ(pieces, adler32_update(1, bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace pull
