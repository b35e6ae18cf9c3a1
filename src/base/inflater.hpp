// Inflating zlib streams (RFC 1950 around RFC 1951 deflate data).
//
// The two-byte header and the Adler-32 trailer are checked here, so that the
// failure texts are fixed whatever the zlib version:
//   "EOF"                                 no input at all before the header
//   "unexpected EOF"                      input ends inside the stream
//   "zlib: invalid header"                a bad two-byte header
//   "zlib: invalid dictionary"            a header asking for a preset dictionary
//   "flate: corrupt input before offset N" corrupt deflate data, N counted
//                                         from the first byte after the header
//   "zlib: invalid checksum"              the Adler-32 of the output differs
// The header failures carry the identity errors::zlib_header.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

// zlib's stream state, complete only where the inflater is implemented.
struct z_stream_s;

namespace pull {

namespace errors {
extern const error_identity zlib_header;
}

class inflater {
 public:
  inflater();
  ~inflater();
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;

  // Takes compressed input and appends what it produces to `out`, at most
  // `max_output` bytes in this call. Gives the number of input bytes used;
  // input after the end of the stream is never used. Call with empty input
  // to say that the input has ended: a stream that is not finished then
  // fails.
  result<std::size_t> inflate(std::string_view input, std::string& out, std::size_t max_output);

  // True once the two-byte header has been read and accepted.
  bool header_done() const { return state_ != state::header; }
  // True after the trailer has been read and checked.
  bool finished() const { return state_ == state::done; }
  // Compressed bytes used so far, header and trailer included.
  std::uint64_t total_in() const { return total_in_; }
  // Makes the inflater ready for a new stream.
  void reset();

 private:
  enum class state { header, body, trailer, done };

  // Gathers header or trailer bytes until `wanted` are pending.
  std::size_t collect(std::string_view input, std::size_t wanted);
  result<std::size_t> take_header(std::string_view input);
  result<std::size_t> take_body(std::string_view input, std::string& out, std::size_t max_output);
  result<std::size_t> take_trailer(std::string_view input);

  // The most bytes inflated by one call of zlib.
  static constexpr std::size_t chunk_size = 65536;

  // Ends the stream and frees it.
  struct stream_deleter {
    void operator()(z_stream_s* stream) const;
  };
  std::unique_ptr<z_stream_s, stream_deleter> stream_;
  state state_ = state::header;
  unsigned char pending_[4];
  std::size_t pending_size_ = 0;
  std::uint32_t adler_ = 1;
  std::uint64_t total_in_ = 0;
  std::uint64_t body_in_ = 0;
};

// Inflates one whole stream held in memory. Bytes after the stream's end are
// left alone; `used`, when given, receives how many bytes the stream took.
result<std::string> inflate_all(std::string_view compressed, std::size_t* used = nullptr);

}  // namespace pull
