/*
 * Turns a side-band pkt-line stream into plain pack bytes: read() hands out what is left of the
 * current band-1 payload and asks next_data() for another only once it is used up.
 */
#include "remote/side_band.hpp"

#include <algorithm>

namespace pull {

namespace {
constexpr char pack_band = 1;
constexpr char progress_band = 2;
constexpr char error_band = 3;
}  // namespace

result<bool> side_band_demultiplexer::next_data() {
  for (;;) {
    auto line = lines_.read();
    // A length with no payload after it ends the data, just like a clean end of the stream.
    if (!line && line.error().is(errors::pkt_payload_missing)) return false;
    if (!line) return fail(std::move(line).error());
    if (!*line) return false;
    std::string& payload = **line;
    if (payload.empty()) continue;
    if (payload.size() > max_payload_) return fail("max. packed size exceeded");
    switch (payload.front()) {
      case pack_band:
        if (payload.size() == 1) continue;
        payload_ = std::move(payload);
        // Starting at 1 skips the band byte; a band-1 line holding only that byte was passed over
        // above.
        pending_ = 1;
        return true;
      case progress_band:
        continue;
      case error_band:
        return fail("unexpected error: " + payload.substr(1));
      default:
        return fail("unknown channel " + payload);
    }
  }
}

result<std::size_t> side_band_demultiplexer::read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  // Also true on the first call, when both are 0.
  if (pending_ == payload_.size()) {
    TRY_ASSIGN(const bool more, next_data());
    if (!more) return 0;
  }
  const std::size_t n = std::min(buffer.size(), payload_.size() - pending_);
  std::copy_n(payload_.data() + pending_, n, buffer.data());
  pending_ += n;
  return n;
}

}  // namespace pull
