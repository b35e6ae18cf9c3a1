// Git's pkt-line framing: four lowercase hexadecimal digits giving the
// payload length plus 4, then the payload; "0000" is the flush-pkt, read as
// an empty payload.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"

namespace pull {

// The largest payload written, and the largest one accepted when reading.
inline constexpr std::size_t max_written_pkt_payload = 65516;
inline constexpr std::size_t max_read_pkt_payload = 65520;

namespace errors {
// "EOF" (errors::eof): a length was read but the stream ended before its
// first payload byte.
inline constexpr const error_identity& pkt_payload_missing = eof;
}  // namespace errors

// Writes one pkt-line; an empty payload is written as the flush-pkt "0000".
// A payload over 65516 bytes fails with "payload is too long", nothing written.
status write_pkt_line(byte_writer& writer, std::string_view payload);

// Reads pkt-lines one at a time, never reading past the end of the current one.
class pkt_line_reader {
 public:
  explicit pkt_line_reader(byte_reader& source) : source_(source) {}

  // The next payload (empty for a flush-pkt), or nothing when the stream
  // ends cleanly before a length. A length that is cut short, holds anything
  // but "0"-"9" and "a"-"f", or is 1 to 4 or above 65524 gives "invalid
  // pkt-len found"; a payload that is cut short gives "EOF"
  // (errors::pkt_payload_missing) before its first byte and "unexpected EOF"
  // after it.
  result<std::optional<std::string>> read();

 private:
  byte_reader& source_;
};

}  // namespace pull
