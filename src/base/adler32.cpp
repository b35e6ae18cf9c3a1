#include "base/adler32.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pull {

namespace {

// The largest prime below 65536: both sums are kept modulo it.
constexpr std::uint32_t modulus = 65521;
// The most bytes after which the sums, begun below the modulus, still fit
// in 32 bits.
constexpr std::size_t max_block = 5552;

#if defined(__SSE2__)

std::uint32_t lanes_sum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

// Blocks of 16 bytes: the first sum takes each block's byte sum; the second
// takes 16 times the first sum as it stood before the block, plus the
// block's bytes weighted 16 down to 1.
void add_blocks(std::uint32_t& s1, std::uint32_t& s2, const unsigned char* p, std::size_t blocks) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i first_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i second_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i bytes_sum = zero;    // of all blocks so far
  __m128i earlier_sums = zero; // bytes_sum as it stood before each block, added up
  __m128i weighted = zero;
  for (std::size_t i = 0; i < blocks; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    earlier_sums = _mm_add_epi32(earlier_sums, bytes_sum);
    bytes_sum = _mm_add_epi32(bytes_sum, _mm_sad_epu8(v, zero));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), first_weights));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), second_weights));
  }
  const std::uint64_t second = std::uint64_t(s2) + std::uint64_t(s1) * 16 * blocks +
                               16 * std::uint64_t(lanes_sum(earlier_sums)) + lanes_sum(weighted);
  s1 = (s1 + lanes_sum(bytes_sum)) % modulus;
  s2 = static_cast<std::uint32_t>(second % modulus);
}

#endif

}  // namespace

std::uint32_t adler32_update(std::uint32_t adler, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t s1 = adler & 0xffff;
  std::uint32_t s2 = adler >> 16;
#if defined(__SSE2__)
  while (size >= 16) {
    const std::size_t blocks = std::min(size, max_block) / 16;
    add_blocks(s1, s2, p, blocks);
    p += 16 * blocks;
    size -= 16 * blocks;
  }
#endif
  while (size > 0) {
    std::size_t n = size < max_block ? size : max_block;
    size -= n;
    for (; n > 0; --n) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= modulus;
    s2 %= modulus;
  }
  return s2 << 16 | s1;
}

}  // namespace pull
