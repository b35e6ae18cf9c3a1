// zlib streams through the inflater: whole, in pieces, and damaged.
#include "base/inflater.hpp"

#include <gtest/gtest.h>

#include "support/zlib_streams.hpp"

namespace pull {
namespace {

using testing::zlib_of;

std::string sample() {
  std::string s;
  // i * 7919 % 1000 runs through 0 to 999 once every 1000 lines, so the text repeats often and is
  // many times the size of its stream.
  for (int i = 0; i < 5000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
  return s;
}

TEST(Inflater, WholeStreamAndTrailingBytesLeftAlone) {
  const std::string text = sample();
  const std::string stream = zlib_of(text);
  std::size_t used = 0;
  // Bytes after the stream are not taken: used stops exactly at the stream's end.
  auto out = inflate_all(stream + "after", &used);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, text);
  EXPECT_EQ(used, stream.size());
}

TEST(Inflater, OneByteAtATimeWithLittleOutputRoom) {
  const std::string text = sample();
  const std::string stream = zlib_of(text);
  inflater z;
  std::string out;
  std::size_t at = 0;
  while (!z.finished()) {
    ASSERT_LT(at, stream.size());
    // Each call is given one byte of input, and its result is the number of input bytes taken, so
    // at moves on only by that count. The assertion above fails the test if the input runs out
    // before finished() is true.
    auto n = z.inflate(std::string_view(stream).substr(at, 1), out, 7);
    ASSERT_TRUE(n) << n.error().message();
    at += *n;
  }
  EXPECT_EQ(out, text);
  EXPECT_EQ(at, stream.size());
  // total_in counts every input byte taken across all the calls.
  EXPECT_EQ(z.total_in(), stream.size());
}

TEST(Inflater, FailureTexts) {
  const std::string good = zlib_of("hello, hello, hello");
  std::string bad_checksum = good;
  // Flipping the low bit of the last byte changes only the stored checksum, so the data inflates
  // until the final check.
  bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 1);
  std::string with_dictionary = "\x78\xbb";  // FDICT set, check bits valid
  const struct {
    const char* name;
    std::string input;
    const char* text;
    bool header;
  } cases[] = {
      {"empty", "", "EOF", false},
      {"one header byte", "\x78", "unexpected EOF", false},
      {"bad check bits", std::string("\x78\x00", 2), "zlib: invalid header", true},
      {"not deflate", "\x79\x9c", "zlib: invalid header", true},
      {"preset dictionary", with_dictionary, "zlib: invalid dictionary", true},
      {"invalid block type", std::string("\x78\x9c\x07", 3), "flate: corrupt input before offset 1", false},
      {"cut in the data", good.substr(0, good.size() - 8), "unexpected EOF", false},
      {"cut in the trailer", good.substr(0, good.size() - 2), "unexpected EOF", false},
      {"wrong checksum", bad_checksum, "zlib: invalid checksum", false},
  };
  // Removing 8 bytes cuts into the data before the 4-byte Adler-32 trailer, and removing 2 cuts
  // into the trailer itself; both give "unexpected EOF". An empty input gives plain "EOF". The
  // header flag expects only the three header-byte failures to carry zlib_header.
  for (const auto& c : cases) {
    auto out = inflate_all(c.input);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().message(), c.text) << c.name;
    EXPECT_EQ(out.error().is(errors::zlib_header), c.header) << c.name;
  }
}

TEST(Inflater, ResetReadsASecondStream) {
  inflater z;
  std::string out;
  ASSERT_TRUE(z.inflate(zlib_of("first"), out, 100));
  ASSERT_TRUE(z.finished());
  // reset() lets the same inflater, after it has finished one stream, read a new one from its
  // start.
  z.reset();
  out.clear();
  ASSERT_TRUE(z.inflate(zlib_of("second"), out, 100));
  EXPECT_TRUE(z.finished());
  EXPECT_EQ(out, "second");
}

}  // namespace
}  // namespace pull
