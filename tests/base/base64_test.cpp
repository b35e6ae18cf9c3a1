// Base64 of the known-hosts files, and HMAC-SHA1 of their hashed host names.
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "base/hmac_sha1.hpp"

namespace pull {
namespace {

TEST(Base64, RoundTrips) {
  // Lengths 0 to 6 cover every padding case. The last case is built with an explicit length, so it
  // keeps its NUL byte and the 0xff byte.
  const std::string cases[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)};
  for (const std::string& bytes : cases) {
    const std::string text = encode_base64(bytes);
    auto back = decode_base64(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(encode_base64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(encode_base64("foob"), "Zm9vYg==");
  // A CR or LF inside the text is skipped when decoding.
  EXPECT_EQ(decode_base64("Zm9v\r\nYmE=").value(), "fooba");
}

TEST(Base64, FailuresNameTheOffset) {
  const struct {
    std::string text;
    std::size_t offset;
  } cases[] = {
      {"Zm9v!", 4}, {"Zm9", 0}, {"Zm9vY", 4}, {"Zm9vYg=", 7}, {"Zm9vY===", 5}, {"=m9v", 0}, {"Zg==Zg==", 4},
      {"Zg=x", 2},  {"Zm9vYmE=x", 8}, {"Z", 0},
  };
  // An incomplete last group is reported at its start ("Zm9vY" at 4, "Z" at 0). A single "=" where
  // two are due is reported at the end of the text ("Zm9vYg=" at 7). Anything after padding is
  // reported at its first byte ("Zm9vYmE=x" at 8).
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().message(), "illegal base64 data at input byte " + std::to_string(c.offset)) << c.text;
  }
}

std::string hex_of(const std::string& bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(HmacSha1, Rfc2202Vectors) {
  EXPECT_EQ(hex_of(hmac_sha1(std::string(20, '\x0b'), "Hi There")), "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(hex_of(hmac_sha1("Jefe", "what do ya want for nothing?")), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // This 80-byte key is longer than SHA-1's 64-byte block, so HMAC hashes the key before using it.
  EXPECT_EQ(hex_of(hmac_sha1(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

}  // namespace
}  // namespace pull
