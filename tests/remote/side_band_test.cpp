// Side-band demultiplexing: bands, limits, leftovers, the end of the data.
#include "remote/side_band.hpp"

#include <gtest/gtest.h>

#include "remote/codec_streams.hpp"

namespace pull {
namespace {

using testing::flush_pkt;
using testing::pkt;
using namespace std::string_literals;

TEST(SideBand, Demultiplexing) {
  // The band byte counts toward the limit: one band byte plus 999 payload bytes make a 1000-byte
  // packet payload, which the limit of 1000 still admits, while the "1001 bytes" cases add one
  // more byte and are refused.
  const std::string band1_1000 = "\x01" + std::string(999, 'p');
  // 1 band byte plus 65519 bytes gives 65520, the largest payload the table accepts under the
  // larger limit; the same 1001-byte packet that fails at 1000 passes here.
  const std::string band1_65520 = "\x01" + std::string(65519, 'q');
  const struct {
    const char* what;
    std::string input;
    std::size_t limit;
    // Bytes before a failure still count, so "band 3" expects "abc" and then the error text, and
    // nothing from the packet after it.
    std::string data;  // the pack data read before the end or the failure
    std::optional<std::string> failure;
  } cases[] = {
      {"bands 1 and 2", pkt("\x01PACK") + pkt("\x02" "Counting objects\r") + pkt("\x01" "data") + flush_pkt, 1000,
       "PACKdata", std::nullopt},
      {"flush-pkts and empty band-1 payloads skipped", flush_pkt + pkt("\x01" "a") + pkt("\x01") + flush_pkt + pkt("\x01" "b"),
       1000, "ab", std::nullopt},
      {"nothing", "", 1000, "", std::nullopt},
      {"a length without payload ends the data", pkt("\x01" "abc") + "0009", 1000, "abc", std::nullopt},
      {"band 3", pkt("\x01" "abc") + pkt("\x03" "fatal: bad object\n") + pkt("\x01" "more"), 1000, "abc",
       "unexpected error: fatal: bad object\n"},
      {"band 5", pkt("\x05" "hello"), 1000, "", "unknown channel \x05hello"},
      {"band 0", pkt(std::string("\0x", 2)), 1000, "", "unknown channel \0x"s},
      {"1000 bytes with side-band", pkt(band1_1000), 1000, band1_1000.substr(1), std::nullopt},
      {"1001 bytes with side-band", pkt(band1_1000 + "p"), 1000, "", "max. packed size exceeded"},
      {"65520 bytes with side-band-64k", pkt(band1_65520), 65520, band1_65520.substr(1), std::nullopt},
      {"1001 bytes with side-band-64k", pkt(band1_1000 + "p"), 65520, band1_1000.substr(1) + "p", std::nullopt},
      {"progress over the limit", pkt("\x02" + std::string(1000, 'x')), 1000, "", "max. packed size exceeded"},
      {"payload cut short", pkt("\x01" "abc") + "0009ab", 1000, "abc", "unexpected EOF"},
      {"invalid length", pkt("\x01" "abc") + "zzzz", 1000, "abc", "invalid pkt-len found"},
  };
  for (const auto& c : cases) {
    // Each case is read with buffers of 1, 3 and 70000 bytes, so packet data must come out the
    // same whether one packet spans many reads or several packets fit in one.
    for (std::size_t chunk : {1, 3, 70000}) {
      SCOPED_TRACE(std::string(c.what) + ", read in chunks of " + std::to_string(chunk));
      side_band_demultiplexer pack(std::make_unique<testing::chunked_reader>(c.input, 4096), c.limit);
      const auto outcome = testing::read_to_end(pack, chunk);
      // The data and the failure are compared separately, so a case can pass only if the bytes
      // delivered before an error are exactly those expected.
      EXPECT_EQ(outcome.data, c.data);
      EXPECT_EQ(outcome.failure, c.failure);
    }
  }
}

}  // namespace
}  // namespace pull
