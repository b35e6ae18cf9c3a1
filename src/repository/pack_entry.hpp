// One entry of a pack, as the stored-pack reader and the received pack both
// read it: its header (type, declared size, delta base) and its zlib data.
//
// The faults of a header, whatever reads it:
//   "invalid pack entry header"              a size encoded past 64 bits
//   "invalid git object: type \"unknown\""   the entry types 0 and 5
//   "object too large"                       a declared size above max_object_size
//   "object not found"                       an offset delta's distance of 0, past
//                                            64 bits, or reaching the pack's start
// The end of the bytes inside a header is the source's own failure.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/format.hpp"
#include "base/inflater.hpp"
#include "base/object_hash.hpp"
#include "repository/delta.hpp"
#include "repository/object.hpp"
#include "repository/pack_bytes.hpp"

namespace pull {

// The header of one pack entry.
struct pack_entry_header {
  object_type type;
  std::uint64_t size = 0;         // the inflated size the header declares
  std::uint64_t header_size = 0;  // bytes of the header, base reference included
  std::uint64_t base_offset = 0;  // ofs_delta: the base entry's own offset
  object_hash base_hash;          // ref_delta: the base object's hash
};

// The longest header: a size of up to 10 bytes followed by a base hash (20
// bytes) or a base distance (up to 9 bytes).
inline constexpr std::size_t max_pack_entry_header_size = 32;

// Decodes the header of the entry at `offset` in the pack from `source`,
// which gives the header's bytes through `result<std::uint8_t> byte()` and
// `status read(std::span<char>)`.
template <typename Source>
result<pack_entry_header> decode_pack_entry_header(Source& source, std::uint64_t offset);

// The faults of an entry's zlib data, whatever reads it: the inflater's
// texts, "corrupt pack entry" for a stream that stops making progress, and
// entry_size_mismatch() for data of another size than the header declares.

// The most inflated bytes handed on at a time by a reader that takes an
// entry's data in pieces.
inline constexpr std::size_t inflated_piece_size = std::size_t(1) << 20;

// "pack entry at offset <offset> inflates to another size than its header declares".
error entry_size_mismatch(std::uint64_t entry_offset);

// The compressed bytes of one entry's zlib stream, taken in order.
class entry_data {
 public:
  virtual ~entry_data() = default;
  // The bytes at hand from the current position; empty at their end.
  virtual result<std::string_view> peek() = 0;
  // Moves past the first `n` bytes that peek gave.
  virtual void take(std::size_t n) = 0;
};

// The bytes of a pack from `begin` up to `end` as entry data; `expected`
// sizes the reads (the compressed data is rarely much longer than it).
class pack_range_data final : public entry_data {
 public:
  pack_range_data(pack_bytes& pack, std::uint64_t begin, std::uint64_t end, std::uint64_t expected)
      : pack_(pack), at_(begin), end_(end), expected_(std::min(expected, end - begin)) {}
  result<std::string_view> peek() override;
  void take(std::size_t n) override;

 private:
  pack_bytes& pack_;
  std::uint64_t at_;
  std::uint64_t end_;
  std::uint64_t expected_;
};

// What takes inflated bytes in pieces.
using inflated_piece_sink = std::function<status(std::string_view)>;

// Inflates one entry's zlib stream from `in`, appending to `out` and
// producing at most `room` bytes in all (the stream may hold more). With a
// sink, `out` is handed to it and emptied each time it holds
// inflated_piece_size bytes, and at the end. Gives the number of bytes
// produced.
result<std::uint64_t> inflate_entry_data(entry_data& in, inflater& z, std::uint64_t room, std::string& out,
                                         const inflated_piece_sink* sink = nullptr);
// The same for data that must come to exactly `size` bytes, else
// entry_size_mismatch(entry_offset).
status inflate_entry_of_size(entry_data& in, inflater& z, std::uint64_t size, std::uint64_t entry_offset,
                             std::string& out, const inflated_piece_sink* sink = nullptr);

// Inflates the zlib stream that starts at `begin` in the pack and ends
// before `end` into `out` (its earlier content dropped, its room reused),
// producing at most `room` bytes; `expected_size`, when not 0, sizes the
// reads.
status inflate_pack_entry(pack_bytes& pack, std::uint64_t begin, std::uint64_t end, std::uint64_t room,
                          std::uint64_t expected_size, inflater& z, std::string& out);

// Bytes held in memory as a header source: its end is "unexpected EOF".
class pack_header_bytes {
 public:
  explicit pack_header_bytes(std::span<const char> bytes) : bytes_(bytes) {}
  result<std::uint8_t> byte();
  status read(std::span<char> out);

 private:
  std::span<const char> bytes_;
};

template <typename Source>
result<pack_entry_header> decode_pack_entry_header(Source& source, std::uint64_t offset) {
  std::uint64_t taken = 1;
  TRY_ASSIGN(std::uint8_t b, source.byte());
  const unsigned type = b >> 4 & 0x07;
  std::uint64_t size = b & 0x0f;
  for (unsigned shift = 4; b & 0x80; shift += 7) {
    if (shift > 53) return fail("invalid pack entry header");
    TRY_ASSIGN(b, source.byte());
    ++taken;
    size |= std::uint64_t(b & 0x7f) << shift;
  }
  if (type == 0 || type == 5) return fail(format("invalid git object: type %q", {"unknown"}));
  if (size > max_object_size) return fail("object too large");

  pack_entry_header header{static_cast<object_type>(type), size, 0, 0, {}};
  if (header.type == object_type::ofs_delta) {
    TRY_ASSIGN(b, source.byte());
    ++taken;
    std::uint64_t distance = b & 0x7f;
    while (b & 0x80) {
      if (distance >= std::uint64_t(1) << 56) return fail(errors::object_not_found);
      TRY_ASSIGN(b, source.byte());
      ++taken;
      distance = (distance + 1) << 7 | (b & 0x7f);
    }
    if (distance == 0 || distance >= offset) return fail(errors::object_not_found);
    header.base_offset = offset - distance;
  } else if (header.type == object_type::ref_delta) {
    std::array<char, object_hash::size> name;
    TRY(source.read(name));
    taken += object_hash::size;
    std::copy(name.begin(), name.end(), header.base_hash.bytes.begin());
  }
  header.header_size = taken;
  return header;
}

}  // namespace pull
