/*
 * Runs apply_delta over a table of deltas assembled by hand against two bases, a 20-byte one and a
 * 70,000-byte one. Each case names a base, the delta's bytes and either the expected result or the
 * expected error text. The loop at the end applies every case and checks whichever outcome that
 * case expects. The lengths at a delta's head come from length, and its copy and insert
 * instructions from bytes.
 */
#include "repository/delta.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace pull {
namespace {

// A length as the delta encoding writes it: 7 bits a byte, low bits first.
std::string length(std::uint64_t n) {
  // Example: 300 is 0x12c, so the loop pushes 0x80|0x2c = 0xac and shifts n down to 2, which ends
  // the loop; the last push then adds 0x02, giving the two bytes ac 02.
  std::string out;
  for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>(0x80 | (n & 0x7f)));
  out.push_back(static_cast<char>(n));
  return out;
}

// Lets a case write instruction bytes such as 0x91 as numbers instead of escaped characters.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

const std::string base = "0123456789abcdefghij";  // 20 bytes
// 70,000 bytes reaches past 0x10000, so an offset needs a third byte and a 65,536-byte copy fits.
// The letters repeat every 23 bytes, so substrings at nearby offsets differ.
const std::string big_base = [] {
  std::string b;
  for (int i = 0; i < 70000; ++i) b.push_back(static_cast<char>('a' + i % 23));
  return b;
}();

struct delta_case {
  std::string name;
  // A reference: every case points at one of the two strings above, which live for the whole
  // program.
  const std::string& base;
  std::string delta;
  std::string built;  // the result, when `failure` is empty
  // The expected error message; empty when the case must succeed.
  std::string failure;
};

TEST(DeltaTest, Table) {
  const std::string head = length(20);
  // Example, the first case: 0x91 flags one offset byte and one size byte, so it copies 3 bytes
  // from offset 10, abc. 0x03 inserts the next three bytes, xyz. 0x90 flags only a size byte, so
  // the offset is 0 and it copies 01. In the second case, 0xb3 flags offset bytes 0 and 1 (0x2710
  // = 10000) and size bytes 0 and 1 (0x012c = 300).
  const delta_case cases[] = {
      // Copies: offset bytes flagged by bits 0-3, size bytes by bits 4-6.
      {"copy and insert", base, head + length(8) + bytes({0x91, 10, 3}) + "\x03xyz" + bytes({0x90, 2}), "abcxyz01", ""},
      {"two-byte offset and size", big_base, length(70000) + length(300) + bytes({0xb3, 0x10, 0x27, 0x2c, 0x01}),
       big_base.substr(10000, 300), ""},
      {"offset byte 2 alone", big_base, length(70000) + length(4) + bytes({0x94, 0x01, 4}),
       big_base.substr(0x10000, 4), ""},
      {"size bits clear copy 65536", big_base, length(70000) + length(65536) + bytes({0x81, 7}),
       big_base.substr(7, 65536), ""},
      {"no flags at all copy 65536 from 0", big_base, length(70000) + length(65536) + bytes({0x80}),
       big_base.substr(0, 65536), ""},
      // Four bytes at the least: the lengths written with zero continuation bytes.
      {"empty result", base, bytes({0x94, 0x00, 0x80, 0x00}), "", ""},
      {"copy to the base's last byte", base, head + length(1) + bytes({0x91, 19, 1}), "j", ""},

      {"shorter than 4 bytes", base, head + length(1) + bytes({0x01}), "", "invalid delta"},
      {"base length differs", base, length(19) + length(2) + bytes({0x90, 2}), "", "invalid delta"},
      {"ends inside the base length", base, bytes({0x94, 0x80, 0x80, 0x80}), "", "invalid delta"},
      {"ends inside the result length", base, head + bytes({0x80, 0x80, 0x80}), "", "invalid delta"},
      {"length overflowing 64 bits", base, head + std::string(10, '\xff') + bytes({0x01}), "", "invalid delta"},
      {"result above the object limit", base, head + length(max_object_size + 1) + bytes({0x90, 2}), "",
       "invalid delta"},
      {"huge result length", base, head + length(std::uint64_t(1) << 62) + "\x01x", "", "invalid delta"},
      {"flagged offset byte missing", base, head + length(4) + bytes({0x83, 1}), "", "invalid delta"},
      {"flagged size byte missing", base, head + length(4) + bytes({0xb0, 1}), "", "invalid delta"},
      {"copy past the base's end", base, head + length(4) + bytes({0x91, 18, 4}), "", "invalid delta"},
      {"copy offset past the base", base, head + length(1) + bytes({0x91, 20, 1}), "", "invalid delta"},
      {"copy longer than the result", base, head + length(3) + bytes({0x90, 4}), "", "invalid delta"},
      {"insert longer than the result", base, head + length(2) + "\x03xyz", "", "invalid delta"},
      {"insert longer than the delta", base, head + length(5) + "\x05xyz", "", "invalid delta"},
      {"command 0", base, head + length(2) + bytes({0, 0x90, 2}), "", "wrong delta command"},
      {"bytes after completion", base, head + length(2) + bytes({0x90, 2}) + bytes({0, 0xff}), "", "invalid delta"},
      {"instructions after an empty result", base, head + length(0) + "\x01z", "", "invalid delta"},
      {"too few instructions", base, head + length(5) + bytes({0x90, 2}) + "\x01x", "", "invalid delta"},
      // Both lengths written with a needless zero continuation byte.
      {"no instructions", base, bytes({0x94, 0x00, 0x81, 0x00}), "", "invalid delta"},
      {"lengths with zero continuation bytes", base, bytes({0x94, 0x00, 0x81, 0x00, 0x91, 4, 1}), "4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = apply_delta(c.base, c.delta);
    if (c.failure.empty()) {
      ASSERT_TRUE(built) << built.error().message();
      EXPECT_EQ(*built, c.built);
    } else {
      // On an unexpected success, the size of what was built is printed.
      ASSERT_FALSE(built) << built->size();
      EXPECT_EQ(built.error().message(), c.failure);
    }
  }
}

}  // namespace
}  // namespace pull
