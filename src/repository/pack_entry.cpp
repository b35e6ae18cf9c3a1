/*
 * Inflates one entry's zlib data from the bytes of a pack. pack_range_data hands out the pack's
 * bytes between two offsets, clipped at the range's end, and counts down how many more it expects.
 * inflate_entry_data peeks at those bytes, feeds them to the inflater, and takes back as many as
 * it used. It loops until the stream finishes, until the room is filled, or until a round moves
 * nothing, and it can pass the output on to a sink in pieces. The other two functions build on
 * that loop.
 */
#include "repository/pack_entry.hpp"

#include <algorithm>
#include <string_view>

#include "base/format.hpp"

namespace pull {

result<std::uint8_t> pack_header_bytes::byte() {
  if (bytes_.empty()) return fail(errors::unexpected_eof);
  const auto b = static_cast<std::uint8_t>(bytes_.front());
  bytes_ = bytes_.subspan(1);
  return b;
}

status pack_header_bytes::read(std::span<char> out) {
  if (bytes_.size() < out.size()) return fail(errors::unexpected_eof);
  std::copy_n(bytes_.begin(), out.size(), out.begin());
  bytes_ = bytes_.subspan(out.size());
  return {};
}

error entry_size_mismatch(std::uint64_t entry_offset) {
  return error(format("pack entry at offset %d inflates to another size than its header declares",
                      {static_cast<unsigned long long>(entry_offset)}));
}

result<std::string_view> pack_range_data::peek() {
  if (at_ >= end_) return std::string_view();
  TRY_ASSIGN(const std::string_view bytes, pack_.bytes_at(at_, 1, expected_));
  // The view from bytes_at may run past end_, so it is cut at the range's end and the next entry's
  // bytes are never offered.
  return bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end_ - at_)));
}

void pack_range_data::take(std::size_t n) {
  at_ += n;
  // Clamped so that taking more than was expected leaves 0 instead of wrapping around.
  expected_ -= std::min<std::uint64_t>(expected_, n);
}

result<std::uint64_t> inflate_entry_data(entry_data& in, inflater& z, std::uint64_t room, std::string& out,
                                         const inflated_piece_sink* sink) {
  z.reset();
  std::uint64_t produced = 0;
  while (!z.finished()) {
    // An empty view tells the inflater that its input has ended.
    TRY_ASSIGN(const std::string_view bytes, in.peek());
    std::uint64_t most = room - produced;
    // With a sink, `out` never grows past inflated_piece_size; e.g. 0.3 MiB already held allows at
    // most 0.7 MiB more this round.
    if (sink != nullptr) most = std::min<std::uint64_t>(most, inflated_piece_size - out.size());
    const std::size_t before = out.size();
    TRY_ASSIGN(const std::size_t used, z.inflate(bytes, out, static_cast<std::size_t>(most)));
    in.take(used);
    produced += out.size() - before;
    // Stops at the room even if the stream goes on, so a caller can spot data longer than it
    // allows.
    if (produced >= room) break;
    // A round that used no input and made no output while unfinished would repeat forever.
    if (!z.finished() && used == 0 && out.size() == before) return fail("corrupt pack entry");
    if (sink != nullptr && out.size() >= inflated_piece_size) {
      TRY((*sink)(out));
      out.clear();
    }
  }
  if (sink != nullptr && !out.empty()) {
    TRY((*sink)(out));
    out.clear();
  }
  return produced;
}

status inflate_entry_of_size(entry_data& in, inflater& z, std::uint64_t size, std::uint64_t entry_offset,
                             std::string& out, const inflated_piece_sink* sink) {
  // One byte of room beyond the declared size shows data that is too long.
  TRY_ASSIGN(const std::uint64_t produced, inflate_entry_data(in, z, size + 1, out, sink));
  // With size 100 the room is 101: a stream of 150 bytes stops at 101 and one of 90 gives 90, and
  // both fail here.
  if (produced != size) return fail(entry_size_mismatch(entry_offset));
  return {};
}

status inflate_pack_entry(pack_bytes& pack, std::uint64_t begin, std::uint64_t end, std::uint64_t room,
                          std::uint64_t expected_size, inflater& z, std::string& out) {
  out.clear();
  // An expected size of 1000 sizes the reads at 1064, and the constructor caps that at end minus
  // begin; with 0, the whole range is expected.
  pack_range_data in(pack, begin, end, expected_size == 0 ? end - begin : expected_size + 64);
  return status_of(inflate_entry_data(in, z, room, out));
}

}  // namespace pull
