// pkt-line framing: lengths, flush-pkts, payload limits, cut-short streams.
#include "remote/pkt_line.hpp"

#include <gtest/gtest.h>

#include "remote/codec_streams.hpp"

namespace pull {
namespace {

using testing::chunked_reader;

// Each case lists the payloads the reader must return in order, then what the next read gives: a
// clean end (nullptr) or the failure text.
TEST(PktLine, Reading) {
  // 0xfff4 is 65524, which is four length digits plus 65520 payload bytes; fff5, one above it, is
  // rejected.
  const std::string longest(65520, 'x');
  const struct {
    std::string input;
    std::vector<std::string> payloads;
    const char* failure;  // after the payloads; nullptr: a clean end
  } cases[] = {
      {"", {}, nullptr},
      {"0000", {""}, nullptr},
      {"0009hello0000000ahello\n", {"hello", "", "hello\n"}, nullptr},
      {"0005\n", {"\n"}, nullptr},
      {"fff4" + longest, {longest}, nullptr},
      {"000Ahello!", {}, "invalid pkt-len found"},
      {"000ahello!0003", {"hello!"}, "invalid pkt-len found"},
      {"0001", {}, "invalid pkt-len found"},
      {"0004", {}, "invalid pkt-len found"},
      {"fff5", {}, "invalid pkt-len found"},
      {"ffff", {}, "invalid pkt-len found"},
      {"0", {}, "invalid pkt-len found"},
      {"00", {}, "invalid pkt-len found"},
      {"000", {}, "invalid pkt-len found"},
      {"0000000", {""}, "invalid pkt-len found"},
      {"00g9", {}, "invalid pkt-len found"},
      {" 009", {}, "invalid pkt-len found"},
      {"0009", {}, "EOF"},
      {"0009hell", {}, "unexpected EOF"},
      {"0005a0009h", {"a"}, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    // Each input is read at chunk sizes 1 and 4096, so the results must not depend on how the
    // stream splits its bytes.
    for (std::size_t chunk : {1, 4096}) {
      SCOPED_TRACE(c.input.substr(0, 24) + " in chunks of " + std::to_string(chunk));
      chunked_reader stream(c.input, chunk);
      pkt_line_reader lines(stream);
      for (const auto& expected : c.payloads) {
        auto payload = lines.read();
        // A payload is a value inside a success; a flush-pkt such as 0000 reads as an empty
        // payload, not as the end.
        ASSERT_TRUE(payload && *payload);
        EXPECT_EQ(**payload, expected);
      }
      auto last = lines.read();
      // A clean end is a success holding no payload, as for the empty input.
      if (c.failure == nullptr) {
        ASSERT_TRUE(last);
        EXPECT_FALSE(*last);
      } else {
        ASSERT_FALSE(last);
        EXPECT_EQ(last.error().message(), c.failure);
      }
    }
  }
}

TEST(PktLine, MissingPayloadIsRecognisable) {
  // Only a stream that ends right after a whole length is marked as a missing payload; a cut
  // payload or a cut length is not.
  for (const auto& [input, missing] : {std::pair{"0009", true}, {"0009h", false}, {"00", false}}) {
    memory_reader stream(input);
    auto payload = pkt_line_reader(stream).read();
    ASSERT_FALSE(payload) << input;
    EXPECT_EQ(payload.error().is(errors::pkt_payload_missing), missing) << input;
  }
}

TEST(PktLine, Writing) {
  // 65516 payload bytes plus four length digits make fff0, the largest frame written; one byte
  // more is refused.
  const std::string longest(65516, 'y');
  const struct {
    std::string payload;
    std::string written;
    const char* failure;
  } cases[] = {
      {"", "0000", nullptr},
      {"a", "0005a", nullptr},
      {"hello\n", "000ahello\n", nullptr},
      {std::string("\0\xff", 2), std::string("0006\0\xff", 6), nullptr},
      {longest, "fff0" + longest, nullptr},
      {longest + "y", "", "payload is too long"},
  };
  for (const auto& c : cases) {
    testing::string_writer writer;
    auto written = write_pkt_line(writer, c.payload);
    // The bytes written are checked in every case, so a refused payload must leave the writer
    // empty and an empty payload must come out as 0000.
    EXPECT_EQ(writer.written, c.written) << c.payload.size();
    if (c.failure == nullptr) {
      EXPECT_TRUE(written) << c.payload.size();
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message(), c.failure);
    }
  }
}

TEST(PktLine, WriterFailurePassesOn) {
  testing::failing_writer writer(1);
  auto written = write_pkt_line(writer, "x");
  ASSERT_FALSE(written);
  // The writer's own error text reaches the caller unchanged.
  EXPECT_EQ(written.error().message(), "broken pipe");
}

}  // namespace
}  // namespace pull
