// The fetch request: validation, the bytes of its lines, write failures.
#include "remote/upload_pack_request.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "remote/codec_streams.hpp"

namespace pull {
namespace {

using testing::flush_pkt;
using testing::pkt;

std::string hex(char digit) { return std::string(40, digit); }
object_hash hash(char digit) { return hash_from_hex(hex(digit)); }

capability_list capabilities(std::string_view text) {
  auto list = decode_capability_list(text);
  EXPECT_TRUE(list) << text;
  return list ? *list : capability_list();
}

TEST(UploadPackRequest, Validation) {
  const struct {
    const char* capabilities;
    std::vector<object_hash> wants;
    std::vector<object_hash> shallows;
    std::optional<std::uint32_t> depth;
    const char* failure;  // nullptr: valid
  } cases[] = {
      {"ofs-delta", {hash('a')}, {}, std::nullopt, nullptr},
      {"", {hash('a')}, {}, std::nullopt, nullptr},
      {"side-band-64k", {}, {}, std::nullopt, "want can't be empty"},
      {"side-band side-band-64k", {}, {}, std::nullopt, "want can't be empty"},
      {"ofs-delta", {hash('a')}, {hash('b')}, std::nullopt, "missing capability shallow"},
      {"ofs-delta", {hash('a')}, {}, 1, "missing capability shallow"},
      {"shallow", {hash('a')}, {hash('b')}, 1, nullptr},
      {"side-band side-band-64k", {hash('a')}, {}, std::nullopt,
       "capabilities side-band and side-band-64k are mutually exclusive"},
      {"multi_ack_detailed ofs-delta multi_ack", {hash('a')}, {}, std::nullopt,
       "capabilities multi_ack and multi_ack_detailed are mutually exclusive"},
  };
  for (const auto& c : cases) {
    upload_pack_request request{capabilities(c.capabilities), c.wants, c.shallows, c.depth, {}};
    auto valid = validate_upload_pack_request(request);
    if (c.failure == nullptr) {
      EXPECT_TRUE(valid) << c.capabilities << ": " << valid.error().message();
    } else {
      ASSERT_FALSE(valid) << c.failure;
      EXPECT_EQ(valid.error().message(), c.failure);
    }
  }
}

TEST(UploadPackRequest, Encoding) {
  const struct {
    const char* what;
    upload_pack_request request;
    bool flush_after_haves;
    std::string bytes;
  } cases[] = {
      {"wants sorted and without repeats, the first carrying the capabilities",
       {capabilities("side-band-64k ofs-delta agent=pull/1.0"), {hash('b'), hash('a'), hash('b')}, {}, {}, {}},
       true,
       pkt("want " + hex('a') + " side-band-64k ofs-delta agent=pull/1.0\n") + pkt("want " + hex('b') + "\n") + flush_pkt +
           pkt("done\n")},
      {"no capabilities: no blank after the hash",
       {{}, {hash('c')}, {}, {}, {}},
       true,
       pkt("want " + hex('c') + "\n") + flush_pkt + pkt("done\n")},
      {"haves sorted, then a flush-pkt",
       {capabilities("ofs-delta"), {hash('f')}, {}, {}, {hash('e'), hash('1'), hash('9')}},
       true,
       pkt("want " + hex('f') + " ofs-delta\n") + flush_pkt + pkt("have " + hex('1') + "\n") + pkt("have " + hex('9') + "\n") +
           pkt("have " + hex('e') + "\n") + flush_pkt + pkt("done\n")},
      {"haves without the flush-pkt",
       {{}, {hash('f')}, {}, {}, {hash('e'), hash('1')}},
       false,
       pkt("want " + hex('f') + "\n") + flush_pkt + pkt("have " + hex('1') + "\n") + pkt("have " + hex('e') + "\n") +
           pkt("done\n")},
      {"shallow and deepen lines",
       {capabilities("shallow"), {hash('f')}, {hash('2'), hash('1')}, 3, {}},
       true,
       pkt("want " + hex('f') + " shallow\n") + pkt("shallow " + hex('2') + "\n") + pkt("shallow " + hex('1') + "\n") +
           pkt("deepen 3\n") + flush_pkt + pkt("done\n")},
  };
  for (const auto& c : cases) {
    testing::string_writer writer;
    ASSERT_TRUE(encode_upload_request(c.request, writer)) << c.what;
    ASSERT_TRUE(encode_haves(c.request, writer, c.flush_after_haves)) << c.what;
    ASSERT_TRUE(encode_done(writer)) << c.what;
    EXPECT_EQ(writer.written, c.bytes) << c.what;
  }
}

TEST(UploadPackRequest, WriteFailures) {
  const upload_pack_request request{capabilities("ofs-delta"), {hash('b'), hash('a')}, {}, {}, {hash('d'), hash('c')}};
  const struct {
    int failing_write;  // the pkt-line that cannot be written, from 1
    std::string failure;
  } cases[] = {
      {1, "encoding first want line: broken pipe"},
      {2, "encoding want \"" + hex('b') + "\": broken pipe"},
      {3, "encoding flush-pkt: broken pipe"},
      {4, "sending haves for \"" + hex('c') + "\": broken pipe"},
      {5, "sending haves for \"" + hex('d') + "\": broken pipe"},
      {6, "sending flush-pkt after haves: broken pipe"},
      {7, "broken pipe"},
  };
  for (const auto& c : cases) {
    testing::failing_writer writer(c.failing_write);
    auto sent = encode_upload_request(request, writer);
    if (sent) sent = encode_haves(request, writer, true);
    if (sent) sent = encode_done(writer);
    ASSERT_FALSE(sent) << c.failure;
    EXPECT_EQ(sent.error().message(), c.failure);
  }
}

}  // namespace
}  // namespace pull
