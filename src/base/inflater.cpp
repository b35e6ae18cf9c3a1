/*
 * Inflates zlib streams piece by piece as a state machine going from header to body to trailer to
 * done. inflate() dispatches on the state; take_header and take_trailer gather their fixed-size
 * fields in pending_ through collect, so a field may be split across calls. take_body hands the
 * deflate data to zlib, opened in raw mode, and keeps a running Adler-32 of the output, which the
 * trailer then checks. reset() returns every counter to its start so one inflater can read stream
 * after stream, and inflate_all drives one whole stream held in memory.
 */
#include "base/inflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/adler32.hpp"
#include "base/format.hpp"

namespace pull {

namespace errors {
const error_identity zlib_header{"zlib: invalid header"};
}

namespace {

error unexpected_eof() { return error(errors::unexpected_eof); }

}  // namespace

// The constructor hands the stream over with release(), so this deleter both ends zlib's state and
// frees the object.
void inflater::stream_deleter::operator()(z_stream_s* stream) const {
  inflateEnd(stream);
  delete stream;
}

inflater::inflater() {
  auto stream = std::make_unique<z_stream>();
  // Raw deflate: the zlib framing is read by this class.
  if (inflateInit2(stream.get(), -MAX_WBITS) != Z_OK) std::abort();
  stream_.reset(stream.release());
}

inflater::~inflater() = default;

void inflater::reset() {
  inflateReset(stream_.get());
  state_ = state::header;
  pending_size_ = 0;
  // Adler-32 starts at 1, its value for empty data.
  adler_ = 1;
  total_in_ = 0;
  body_in_ = 0;
}

result<std::size_t> inflater::inflate(std::string_view input, std::string& out, std::size_t max_output) {
  std::size_t used = 0;
  // Only an empty input means that the input has ended; a non-empty input that gets used up does
  // not.
  const bool input_ended = input.empty();
  while (state_ != state::done) {
    const std::string_view rest = input.substr(used);
    std::size_t n = 0;
    switch (state_) {
      case state::header: {
        if (rest.empty() && input_ended) {
          // "EOF" only when no byte of the stream has arrived; one pending header byte already
          // makes it "unexpected EOF".
          return fail(end_of_data(pending_size_ > 0 || total_in_ > 0));
        }
        TRY_ASSIGN(n, take_header(rest));
        break;
      }
      case state::body: {
        if (rest.empty() && input_ended) return fail(unexpected_eof());
        const std::size_t before = out.size();
        TRY_ASSIGN(n, take_body(rest, out, max_output));
        // The room left shrinks by what the body gave, so the whole call stays within the caller's
        // limit.
        max_output -= out.size() - before;
        if (n == 0 && state_ == state::body) return used;  // needs more input or more room
        break;
      }
      case state::trailer: {
        if (rest.empty() && input_ended) return fail(unexpected_eof());
        TRY_ASSIGN(n, take_trailer(rest));
        break;
      }
      case state::done:
        break;
    }
    used += n;
    total_in_ += n;
    // Returns for more input once all of it is used; without this, an empty rest would give the
    // next step nothing to take and the loop would never end.
    if (used == input.size() && state_ != state::done && !input_ended) break;
  }
  return used;
}

std::size_t inflater::collect(std::string_view input, std::size_t wanted) {
  std::size_t n = 0;
  // Stops at `wanted` and also at the four bytes that pending_ holds.
  while (n < input.size() && pending_size_ < wanted && pending_size_ < sizeof pending_) {
    pending_[pending_size_++] = static_cast<unsigned char>(input[n++]);
  }
  return n;
}

result<std::size_t> inflater::take_header(std::string_view input) {
  const std::size_t n = collect(input, 2);
  if (pending_size_ < 2) return n;
  const unsigned cmf = pending_[0];
  const unsigned flg = pending_[1];
  pending_size_ = 0;
  // Needs method 8 (deflate), a window field of at most 7, and the two bytes read as one
  // big-endian number divisible by 31: 0x78 0x9c is 30876, which is 31 × 996.
  if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0) {
    return fail(errors::zlib_header);
  }
  if (flg & 0x20) return fail(error("zlib: invalid dictionary", errors::zlib_header));
  state_ = state::body;
  return n;
}

result<std::size_t> inflater::take_body(std::string_view input, std::string& out, std::size_t max_output) {
  z_stream* s = stream_.get();
  std::array<unsigned char, chunk_size> buffer;
  s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  // avail_in is a 32-bit count, so at most 2^30 bytes are offered at a time; the caller offers the
  // rest again.
  s->avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), 1u << 30));
  const uInt offered = s->avail_in;
  for (;;) {
    // Each pass writes at most 64 KiB and never beyond max_output; with no room left, nothing more
    // is inflated in this call.
    const std::size_t room = std::min(chunk_size, max_output);
    if (room == 0) break;
    // Z_FINISH spares zlib the copy of a stream that ends in this call into
    // its window; a stream that goes on is inflated as with Z_NO_FLUSH.
    int rc = Z_OK;
    const std::size_t before = out.size();
    if (out.capacity() - before >= room) {
      // Room the caller reserved: the output goes there directly.
      out.resize_and_overwrite(before + room, [&](char* data, std::size_t) {
        s->next_out = reinterpret_cast<Bytef*>(data + before);
        s->avail_out = static_cast<uInt>(room);
        rc = ::inflate(s, Z_FINISH);
        // The string keeps only the bytes that zlib wrote, not the whole room it was given.
        return before + (room - s->avail_out);
      });
    } else {
      s->next_out = buffer.data();
      s->avail_out = static_cast<uInt>(room);
      rc = ::inflate(s, Z_FINISH);
      out.append(reinterpret_cast<const char*>(buffer.data()), room - s->avail_out);
    }
    const std::size_t produced = out.size() - before;
    adler_ = adler32_update(adler_, out.data() + before, produced);
    max_output -= produced;
    if (rc == Z_STREAM_END) {
      state_ = state::trailer;
      break;
    }
    if (rc == Z_DATA_ERROR) {
      // The offset counts body bytes from earlier calls plus those zlib took in this call before
      // it failed.
      const std::uint64_t at = body_in_ + (offered - s->avail_in);
      return fail(format("flate: corrupt input before offset %d", {static_cast<unsigned long long>(at)}));
    }
    if (rc == Z_MEM_ERROR) return fail("zlib: out of memory");
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("flate: internal error");
    // The stream goes on: with more room while input is left, else with more input.
    if (s->avail_out != 0 || s->avail_in == 0) break;
  }
  const std::size_t used = offered - s->avail_in;
  body_in_ += used;
  return used;
}

result<std::size_t> inflater::take_trailer(std::string_view input) {
  const std::size_t n = collect(input, 4);
  if (pending_size_ < 4) return n;
  // The trailer holds the Adler-32 in big-endian order.
  const std::uint32_t stored = static_cast<std::uint32_t>(pending_[0]) << 24 |
                               static_cast<std::uint32_t>(pending_[1]) << 16 |
                               static_cast<std::uint32_t>(pending_[2]) << 8 | pending_[3];
  pending_size_ = 0;
  if (stored != adler_) return fail("zlib: invalid checksum");
  state_ = state::done;
  return n;
}

result<std::string> inflate_all(std::string_view compressed, std::size_t* used) {
  inflater z;
  std::string out;
  std::size_t taken = 0;
  while (!z.finished()) {
    // size_t(-1) puts no limit on the output.
    TRY_ASSIGN(std::size_t n, z.inflate(compressed.substr(taken), out, std::size_t(-1)));
    taken += n;
    // Once the input is used up without an end, the empty call makes the inflater fail with
    // "unexpected EOF", which TRY passes on.
    if (!z.finished() && taken == compressed.size()) {
      TRY(z.inflate({}, out, std::size_t(-1)));
    }
  }
  if (used != nullptr) *used = taken;
  return out;
}

}  // namespace pull
