// The server's answer: acknowledgement lines, the look-ahead that finds the
// pack data, side-band selection, failures; and real exchanges with git
// upload-pack.
#include "remote/upload_pack_response.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "base/sha1.hpp"
#include "remote/advertised_references.hpp"
#include "remote/codec_streams.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using namespace std::string_literals;
using testing::chunked_reader;
using testing::flush_pkt;
using testing::pkt;

std::string hex(char digit) { return std::string(40, digit); }
object_hash hash(char digit) { return hash_from_hex(hex(digit)); }

upload_pack_request request_with(std::string_view capability_text) {
  upload_pack_request request;
  auto capabilities = decode_capability_list(capability_text);
  EXPECT_TRUE(capabilities) << capability_text;
  if (capabilities) request.capabilities = *capabilities;
  request.wants = {hash('f')};
  return request;
}

TEST(UploadPackResponse, Decoding) {
  const std::string long_pack = [] {
    std::string pack = "PACK";
    for (int i = 0; pack.size() < 10000; ++i) pack += std::to_string(i) + ",";
    return pack;
  }();
  object_hash ack_without_blank;
  ack_without_blank.bytes[0] = 0xac;
  const struct {
    const char* what;
    std::string input;
    const char* capabilities;
    std::vector<object_hash> acks;
    std::string pack;
    std::optional<std::string> failure;  // of the decoding, or else of reading the pack
  } cases[] = {
      {"NAK, then the pack", pkt("NAK\n") + "PACK\0\0\0\2"s, "", {}, "PACK\0\0\0\2"s, std::nullopt},
      {"ACK, then the pack", pkt("ACK " + hex('a') + "\n") + "PACKxyz", "", {hash('a')}, "PACKxyz", std::nullopt},
      {"two ACKs", pkt("ACK " + hex('a') + " continue\n") + pkt("ACK " + hex('b') + "\n") + "PACK", "",
       {hash('a'), hash('b')}, "PACK", std::nullopt},
      {"ACK without a blank", pkt("ACK" + hex('a') + "\n") + "PACK", "", {ack_without_blank}, "PACK", std::nullopt},
      {"two NAKs", pkt("NAK\n") + pkt("NAK") + "PACK1234", "", {}, "PACK1234", std::nullopt},
      {"fewer than 7 bytes after the lines", pkt("NAK\n") + "0008NA", "", {}, "0008NA", std::nullopt},
      {"nothing at all", "", "", {}, "", std::nullopt},
      {"a long raw pack", pkt("NAK\n") + long_pack, "", {}, long_pack, std::nullopt},
      {"side-band-64k", pkt("NAK\n") + pkt("\x01PACK") + pkt("\x02progress") + pkt("\x01rest") + flush_pkt,
       "side-band-64k ofs-delta", {}, "PACKrest", std::nullopt},
      {"side-band takes 1000 bytes", pkt("ACK " + hex('c') + "\n") + pkt("\x01" + std::string(999, 'p')),
       "ofs-delta side-band", {hash('c')}, std::string(999, 'p'), std::nullopt},
      {"side-band refuses 1001 bytes", pkt("NAK\n") + pkt("\x01" + std::string(1000, 'p')), "side-band", {}, "",
       "max. packed size exceeded"},
      {"side-band-64k takes 1001 bytes", pkt("NAK\n") + pkt("\x01" + std::string(1000, 'p')), "side-band-64k", {},
       std::string(1000, 'p'), std::nullopt},
      {"malformed ACK", pkt("ACK " + hex('a').substr(1)), "", {}, "",
       "error decoding upload-pack response: malformed ACK \"ACK " + hex('a').substr(1) + "\""},
      {"ACK with too little after its blank", pkt("ACK" + hex('a') + " x\n"), "", {}, "",
       "error decoding upload-pack response: malformed ACK \"ACK" + hex('a') + " x\\n\""},
      {"short ACK", pkt("ACK"), "", {}, "", "error decoding upload-pack response: malformed ACK \"ACK\""},
      {"one byte", pkt("N"), "", {}, "", "error decoding upload-pack response: unexpected content \"N\""},
      {"two bytes", pkt("NA") + "PACK", "", {}, "", "error decoding upload-pack response: unexpected content \"NA\""},
      {"other content", pkt("ERR upload-pack: not our ref\n"), "", {}, "",
       "error decoding upload-pack response: unexpected content \"ERR upload-pack: not our ref\\n\""},
      {"a flush-pkt first", flush_pkt + pkt("NAK\n"), "", {}, "", "error decoding upload-pack response: unexpected flush"},
      {"a raw ACK is taken for a line", pkt("NAK\n") + "ACK 1234", "", {}, "",
       "error decoding upload-pack response: invalid pkt-len found"},
      {"a line cut short", "0009NA", "", {}, "", "error decoding upload-pack response: unexpected EOF"},
  };
  for (const auto& c : cases) {
    for (const auto& [chunk, read_size] : {std::pair<std::size_t, std::size_t>{1, 100}, {4096, 70000}}) {
      SCOPED_TRACE(std::string(c.what) + ", received in chunks of " + std::to_string(chunk));
      auto response = decode_upload_pack_response(std::make_unique<chunked_reader>(c.input, chunk),
                                                  request_with(c.capabilities));
      if (!response) {
        EXPECT_EQ(response.error().message(), c.failure);
        continue;
      }
      EXPECT_EQ(response->acks(), c.acks);
      const auto outcome = testing::read_to_end(response->pack(), read_size);
      EXPECT_EQ(outcome.data, c.pack);
      EXPECT_EQ(outcome.failure, c.failure);
    }
  }
}

TEST(UploadPackResponse, ReadFailureWhileLookingAhead) {
  auto response = decode_upload_pack_response(
      std::make_unique<chunked_reader>(pkt("NAK\n") + "PAC", 4096, "connection reset"), request_with(""));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "error decoding upload-pack response: connection reset");
}

TEST(UploadPackResponse, ClosingRunsTheCloserOnce) {
  auto response = decode_upload_pack_response(std::make_unique<memory_reader>(""), request_with(""));
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->close());
  response->set_closer([] { return status(fail("close failed")); });
  auto closed = response->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "close failed");
  EXPECT_TRUE(response->close());
}

TEST(UploadPackResponse, RealExchanges) {
  testing::temp_dir dir;
  const std::string origin = dir / "origin";
  testing::git(dir.path(), {"init", "-q", origin});
  for (const char* file : {"a", "b", "c", "d"}) {
    testing::write_file(origin + "/" + file, std::string(file) + "\n");
    testing::git(origin, {"add", file});
    testing::git(origin, {"commit", "-q", "-m", file});
  }
  testing::git(origin, {"checkout", "-q", "-b", "feature", "HEAD~2"});
  testing::write_file(origin + "/e", "e\n");
  testing::git(origin, {"add", "e"});
  testing::git(origin, {"commit", "-q", "-m", "e"});
  auto commit = [&](const std::string& revision) { return hash_from_hex(testing::git(origin, {"rev-parse", revision})); };

  const struct {
    const char* capabilities;
    std::vector<std::string> wants;
    std::vector<std::string> haves;  // a single one, so that the one ACK is known
  } cases[] = {
      {"", {"master"}, {}},
      {"side-band-64k ofs-delta agent=pull-test/1.0", {"master", "feature"}, {"master~1"}},
      {"side-band no-progress", {"feature", "master"}, {"master~3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    upload_pack_request request = request_with(c.capabilities);
    request.wants.clear();
    for (const auto& want : c.wants) request.wants.push_back(commit(want));
    for (const auto& have : c.haves) request.haves.push_back(commit(have));
    ASSERT_TRUE(validate_upload_pack_request(request));
    testing::string_writer sent;
    ASSERT_TRUE(encode_upload_request(request, sent));
    ASSERT_TRUE(encode_haves(request, sent, true));
    ASSERT_TRUE(encode_done(sent));

    const testing::command_result answer = testing::run({"git", "upload-pack", origin}, "", sent.written);
    EXPECT_EQ(answer.exit_status, 0) << "git upload-pack";
    auto received = std::make_unique<chunked_reader>(answer.output, 4096);
    auto advertisement = decode_advertised_references(*received);
    ASSERT_TRUE(advertisement) << advertisement.error().message();
    ASSERT_NE(advertisement->references.find("refs/heads/master"), nullptr);
    EXPECT_EQ(advertisement->references.find("refs/heads/master")->hash, commit("master"));
    auto response = decode_upload_pack_response(std::move(received), request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->acks(), request.haves);

    const auto pack = testing::read_to_end(response->pack(), 65536);
    ASSERT_FALSE(pack.failure) << *pack.failure;
    ASSERT_GT(pack.data.size(), 32u);
    EXPECT_EQ(pack.data.substr(0, 4), "PACK");
    const std::string_view body(pack.data.data(), pack.data.size() - object_hash::size);
    EXPECT_EQ(sha1::of(body).hex(), to_hex(std::span(reinterpret_cast<const std::uint8_t*>(pack.data.data()) + body.size(),
                                                    object_hash::size)));
  }
}

}  // namespace
}  // namespace pull
