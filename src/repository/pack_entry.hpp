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
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/format.hpp"
#include "base/inflater.hpp"
#include "base/object_hash.hpp"
#include "platform/file_system.hpp"
#include "repository/delta.hpp"
#include "repository/object.hpp"
#include "repository/pack_window.hpp"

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

// Inflates the zlib stream that starts at `begin` in the pack and ends
// before `end`, producing at most `room` bytes; `expected_size`, when not 0,
// sizes the room reserved. Fails with the inflater's texts, or "corrupt pack
// entry" for a stream that stops making progress.
result<std::string> inflate_pack_entry(pack_window& pack, std::uint64_t begin, std::uint64_t end, std::uint64_t room,
                                       std::uint64_t expected_size, inflater& z);
// The same into `out`, whose earlier content is dropped and whose room is reused.
status inflate_pack_entry(pack_window& pack, std::uint64_t begin, std::uint64_t end, std::uint64_t room,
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
