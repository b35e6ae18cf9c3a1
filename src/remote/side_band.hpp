// Git's side-band framing of the pack data: pkt-lines whose first byte names
// a band. Band 1 carries the pack, band 2 progress text, band 3 a fatal
// error message from the server.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/stream.hpp"
#include "remote/pkt_line.hpp"

namespace pull {

// The largest side-band payload, band byte included, with "side-band" and
// with "side-band-64k".
inline constexpr std::size_t side_band_max_payload = 1000;
inline constexpr std::size_t side_band_64k_max_payload = 65520;

// Gives the band-1 data of a side-band stream. Flush-pkts are skipped and
// progress is discarded. A payload over the limit fails with "max. packed
// size exceeded", band 3 with "unexpected error: %s" (the rest of the
// payload), any other band with "unknown channel %s" (the whole payload).
// The data ends with the pkt-lines: at a clean end of the stream, or at a
// length with no payload byte after it. Framing failures are passed on.
class side_band_demultiplexer final : public byte_reader {
 public:
  side_band_demultiplexer(std::unique_ptr<byte_reader> source, std::size_t max_payload)
      : source_(std::move(source)), lines_(*source_), max_payload_(max_payload) {}

  result<std::size_t> read(std::span<char> buffer) override;

 private:
  // Reads pkt-lines until one carries band-1 data, which becomes the
  // pending data; false at the end of the pkt-lines.
  result<bool> next_data();

  std::unique_ptr<byte_reader> source_;
  pkt_line_reader lines_;
  std::size_t max_payload_;
  // The last band-1 payload; the data not yet handed out starts at pending_.
  std::string payload_;
  std::size_t pending_ = 0;
};

}  // namespace pull
