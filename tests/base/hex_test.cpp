// Hexadecimal text and SHA-1 digests.
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/sha1.hpp"

namespace pull {
namespace {

constexpr const char* zero = "0000000000000000000000000000000000000000";

// hash_from_hex decodes hex pairs in either case from the start of the text. It stops at the first
// pair that is not two hex digits, or once twenty bytes are filled, and bytes it doesn't reach
// stay zero. So "abc-12" keeps "ab" because "c-" is no pair, and " abcd" gives zero at once.
TEST(HashFromHex, Table) {
  struct {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", zero},
      {"0123456789abcdef0123456789abcdef01234567", "0123456789abcdef0123456789abcdef01234567"},
      {"0123456789ABCDEF0123456789ABCDEF01234567", "0123456789abcdef0123456789abcdef01234567"},
      // A last digit without a partner is lost.
      {"0123456789abcdef0123456789abcdef0123456", "0123456789abcdef0123456789abcdef01234500"},
      // Digits after the twentieth byte are not read.
      {"0123456789abcdef0123456789abcdef01234567ffff", "0123456789abcdef0123456789abcdef01234567"},
      {"ref: refs/heads/master", zero},
      {"abcdxz12", "abcd000000000000000000000000000000000000"},
      {"abc-12", "ab00000000000000000000000000000000000000"},
      {"a", zero},
      {" abcd", zero},
      {"0123456789abcdef0123456789abcdef01234567\n", "0123456789abcdef0123456789abcdef01234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(hash_from_hex(c.text).hex(), c.hex) << '"' << c.text << '"';
}

TEST(HashFromHex, ZeroHashIsZero) {
  EXPECT_TRUE(hash_from_hex("").is_zero());
  // Thirty-eight digits fill nineteen bytes, the last of them 0x01, so the hash is not zero even
  // though the text is short.
  EXPECT_FALSE(hash_from_hex("00000000000000000000000000000000000001").is_zero());
}

TEST(ToHex, LowerCaseTwoDigitsPerByte) {
  // Each byte gives two lower-case digits with any leading zero kept: 0x0f gives "0f", and 0xa0
  // gives "a0".
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(to_hex(bytes), "000fa0ff5c");
  EXPECT_EQ(to_hex({}), "");
}

// Each digest is checked four ways: sha1::of on the whole input, sha1::of on its two halves, two
// update calls (first a string_view, then a pointer and length), and one hasher reused across all
// cases.
TEST(Sha1, KnownDigests) {
  struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // The names git gives an empty blob and the blob "hello\n".
      {std::string("blob 0\0", 7), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
      {std::string("blob 6\0hello\n", 13), "ce013625030ba8dba906f756967f9e9ca394464a"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  sha1 reused;
  for (const auto& c : cases) {
    EXPECT_EQ(sha1::of(c.input).hex(), c.digest) << c.input.substr(0, 16);
    // For the empty input both halves are empty. For the million bytes the split falls at 500000 =
    // 7812*64 + 32, which is inside a 64-byte block.
    const std::string_view first = std::string_view(c.input).substr(0, c.input.size() / 2);
    const std::string_view second = std::string_view(c.input).substr(first.size());
    EXPECT_EQ(sha1::of({first, second}).hex(), c.digest) << c.input.substr(0, 16);
    sha1 incremental;
    incremental.update(first);
    incremental.update(second.data(), second.size());
    EXPECT_EQ(incremental.digest().hex(), c.digest) << c.input.substr(0, 16);
    // A hasher that gave a digest with take_digest starts afresh.
    reused.update(c.input);
    EXPECT_EQ(reused.take_digest().hex(), c.digest) << c.input.substr(0, 16);
  }
}

TEST(Sha1, DigestLetsTheHasherGoOn) {
  sha1 h;
  h.update("ab");
  EXPECT_EQ(h.digest(), sha1::of("ab"));
  // digest() leaves the state as it was, so after "c" is added the same hasher gives the digest of
  // "abc".
  h.update("c");
  EXPECT_EQ(h.digest().hex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace pull
