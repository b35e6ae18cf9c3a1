/*
 * Splits the server's answer to a fetch into the hashes it acknowledged and a reader of the pack
 * data that follows. decode_upload_pack_response buffers the stream in a look-ahead reader and
 * reads pkt-lines until the bytes ahead no longer look like an acknowledgement. It then hands that
 * same buffered reader on as the pack stream, wrapped in a side-band demultiplexer when the
 * request's capabilities asked for one.
 */
#include "remote/upload_pack_response.hpp"

#include "base/format.hpp"
#include "base/hex.hpp"
#include "remote/look_ahead_reader.hpp"
#include "remote/pkt_line.hpp"
#include "remote/side_band.hpp"

namespace pull {

namespace {

constexpr std::size_t hash_text_size = 40;
// "ACK", a blank and 40 hex digits: "ACK <hash>" is exactly 44 bytes.
constexpr std::size_t min_ack_size = 44;
constexpr std::size_t peek_size = 7;

bool is_ack_or_nak(std::string_view word) { return word == "ACK" || word == "NAK"; }

// Whether the bytes ahead start another acknowledgement line.
result<bool> acknowledgement_follows(look_ahead_reader& stream) {
  TRY_ASSIGN(const std::string_view ahead, stream.peek(peek_size));
  if (ahead.size() < peek_size) return false;
  // A pkt-line opens with a four-byte length, so offset 4 finds the word of a framed line, while
  // offset 0 finds a word at the very start.
  return is_ack_or_nak(ahead.substr(0, 3)) || is_ack_or_nak(ahead.substr(4, 3));
}

// The hash of an "ACK" line: the 40 bytes after its first blank, or its
// first 40 bytes when it has none.
result<object_hash> acknowledged_hash(std::string_view payload) {
  const std::size_t blank = payload.find(' ');
  const std::size_t start = blank == std::string_view::npos ? 0 : blank + 1;
  // A payload shorter than 44 bytes fails even when 40 bytes follow its blank.
  if (payload.size() < min_ack_size || payload.size() - start < hash_text_size) {
    return fail(format("malformed ACK %q", {payload}));
  }
  return hash_from_hex(payload.substr(start, hash_text_size));
}

status decode_acknowledgement(std::string_view payload, std::vector<object_hash>& acks) {
  if (payload.empty()) return fail("unexpected flush");
  if (payload.starts_with("ACK")) {
    TRY_ASSIGN(const object_hash hash, acknowledged_hash(payload));
    acks.push_back(hash);
    return {};
  }
  if (payload.starts_with("NAK")) return {};
  return fail(format("unexpected content %q", {payload}));
}

result<std::vector<object_hash>> decode_acknowledgements(look_ahead_reader& stream) {
  std::vector<object_hash> acks;
  pkt_line_reader lines(stream);
  for (;;) {
    TRY_ASSIGN(const std::optional<std::string> payload, lines.read());
    if (!payload) return acks;
    TRY(decode_acknowledgement(*payload, acks));
    TRY_ASSIGN(const bool more, acknowledgement_follows(stream));
    if (!more) return acks;
  }
}

// The pack data after the acknowledgements, through the side-band
// demultiplexer when the request asked for side-band.
std::unique_ptr<byte_reader> pack_stream(std::unique_ptr<byte_reader> stream, const capability_list& capabilities) {
  if (capabilities.has("side-band-64k")) {
    return std::make_unique<side_band_demultiplexer>(std::move(stream), side_band_64k_max_payload);
  }
  if (capabilities.has("side-band")) {
    return std::make_unique<side_band_demultiplexer>(std::move(stream), side_band_max_payload);
  }
  return stream;
}

}  // namespace

status upload_pack_response::close() {
  if (!closer_) return {};
  // The closer is moved out and reset before it runs, so a second or nested call finds none and
  // succeeds.
  auto closer = std::move(closer_);
  closer_ = nullptr;
  return closer();
}

result<upload_pack_response> decode_upload_pack_response(std::unique_ptr<byte_reader> stream,
                                                         const upload_pack_request& request) {
  auto buffered = std::make_unique<look_ahead_reader>(std::move(stream));
  auto acks = decode_acknowledgements(*buffered);
  if (!acks) return fail(error::wrap("error decoding upload-pack response", std::move(acks).error()));
  // The look-ahead reader itself becomes the pack stream, so bytes that were peeked but not
  // consumed are still read as the pack's first bytes.
  return upload_pack_response(std::move(*acks), pack_stream(std::move(buffered), request.capabilities));
}

}  // namespace pull
