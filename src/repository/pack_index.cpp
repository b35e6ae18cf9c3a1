/*
 * Reads and writes pack index files in version 2 layout. The layout is a magic and a version, then
 * 256 cumulative counts by first hash byte, then the sorted hashes, then a CRC-32 for each entry,
 * then 32-bit offsets, then a table of 64-bit offsets. A set high bit in a 32-bit offset marks a
 * position in the 64-bit table, and two SHA-1 checksums end the file. offset_of uses the counts to
 * narrow a binary search to one first byte. hash_at builds a map from offsets to positions once,
 * on first use. pack_index_bytes sorts and dedups records by hash, then writes the same layout.
 */
#include "repository/pack_index.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "base/byte_cursor.hpp"
#include "base/sha1.hpp"
#include "repository/file_io.hpp"

namespace pull {

namespace {

constexpr char magic[4] = {'\xff', 't', 'O', 'c'};
constexpr std::uint32_t supported_version = 2;
constexpr std::uint32_t large_offset_flag = 0x80000000u;

}  // namespace

pack_index::pack_index(pack_index&& other) noexcept
    : hashes_(std::move(other.hashes_)),
      offsets32_(std::move(other.offsets32_)),
      offsets64_(std::move(other.offsets64_)),
      pack_checksum_(other.pack_checksum_) {
  // counts_ is a plain array, so it is copied element by element. by_offset_ and its once_flag
  // stay default, so the new index builds its map on its first hash_at.
  std::copy(std::begin(other.counts_), std::end(other.counts_), std::begin(counts_));
}

result<pack_index> pack_index::parse(std::string_view bytes) {
  byte_cursor in(bytes);
  TRY_ASSIGN(const std::string_view head, in.take(sizeof magic));
  if (head != std::string_view(magic, sizeof magic)) return fail("Malformed IDX file");
  TRY_ASSIGN(const std::uint32_t version, in.take32());
  if (version > supported_version) return fail("Unsupported version");

  pack_index index;
  for (std::size_t first = 0; first < 256; ++first) {
    TRY_ASSIGN(index.counts_[first], in.take32());
    // Counts that never decrease keep each first byte's range in offset_of with begin at or before
    // end. The last count, n, matches the number of hashes read.
    if (first > 0 && index.counts_[first] < index.counts_[first - 1]) {
      return fail("invalid pack index: object counts decrease");
    }
  }
  const std::size_t n = index.counts_[255];
  // Each object takes at least 28 bytes of the file: reserve no more than it can hold.
  const std::size_t room = std::min(n, in.left() / 28);
  index.hashes_.reserve(room);
  index.offsets32_.reserve(room);
  for (std::size_t i = 0; i < n; ++i) {
    TRY_ASSIGN(const object_hash h, in.take_hash());
    index.hashes_.push_back(h);
  }
  // The CRC-32 of each entry's bytes: no read of the pack needs them.
  for (std::size_t i = 0; i < n; ++i) TRY(in.take32());
  std::size_t large = 0;
  for (std::size_t i = 0; i < n; ++i) {
    TRY_ASSIGN(const std::uint32_t offset, in.take32());
    index.offsets32_.push_back(offset);
    // The number of flagged offsets is the length of the 64-bit table that follows.
    if (offset & large_offset_flag) ++large;
  }
  index.offsets64_.reserve(large);
  for (std::size_t i = 0; i < large; ++i) {
    TRY_ASSIGN(const std::uint64_t offset, in.take64());
    index.offsets64_.push_back(offset);
  }
  for (std::uint32_t offset : index.offsets32_) {
    // Every flagged offset must name a position inside the 64-bit table, so offset_at never
    // indexes past offsets64_; 0x80000002 needs at least three entries.
    if ((offset & large_offset_flag) && (offset & ~large_offset_flag) >= large) {
      return fail("invalid pack index: 64-bit offset position out of range");
    }
  }
  TRY_ASSIGN(index.pack_checksum_, in.take_hash());
  TRY(in.take_hash());  // the index's own checksum, not checked
  return index;
}

std::size_t pack_index::size() const { return hashes_.size(); }

std::uint64_t pack_index::offset_at(std::size_t position) const {
  const std::uint32_t offset = offsets32_[position];
  if (offset & large_offset_flag) return offsets64_[offset & ~large_offset_flag];
  return offset;
}

result<std::uint64_t> pack_index::offset_of(const object_hash& hash) const {
  const std::uint8_t first = hash.bytes[0];
  // For first byte 0x3a the search covers positions counts_[0x39] up to counts_[0x3a]. lower_bound
  // finds the hash only if that range is in ascending order.
  const auto begin = hashes_.begin() + (first == 0 ? 0 : counts_[first - 1]);
  const auto end = hashes_.begin() + counts_[first];
  const auto found = std::lower_bound(begin, end, hash);
  if (found == end || *found != hash) return fail(errors::object_not_found);
  return offset_at(static_cast<std::size_t>(found - hashes_.begin()));
}

result<object_hash> pack_index::hash_at(std::uint64_t offset) const {
  // call_once lets concurrent callers share one build. try_emplace keeps the first position when
  // two hashes give the same offset.
  std::call_once(by_offset_built_, [this] {
    by_offset_.reserve(hashes_.size());
    for (std::size_t i = 0; i < hashes_.size(); ++i) by_offset_.try_emplace(offset_at(i), i);
  });
  const auto found = by_offset_.find(offset);
  if (found == by_offset_.end()) return fail(errors::object_not_found);
  return hashes_[found->second];
}

std::string pack_file_name(const object_hash& pack_checksum) {
  return "objects/pack/pack-" + pack_checksum.hex() + ".pack";
}

std::string pack_index_file_name(const object_hash& pack_checksum) {
  return "objects/pack/pack-" + pack_checksum.hex() + ".idx";
}

result<pack_index> read_pack_index(const rooted_file_space& repository_files, const object_hash& pack_checksum) {
  TRY_ASSIGN(const std::string bytes, read_file(repository_files, pack_index_file_name(pack_checksum)));
  return pack_index::parse(bytes);
}

result<std::string> pack_index_bytes(std::vector<object_record> records, const object_hash& pack_checksum) {
  // A stable sort keeps records of equal hashes in their given order, so unique keeps the first of
  // each run.
  std::stable_sort(records.begin(), records.end(),
                   [](const object_record& a, const object_record& b) { return a.hash < b.hash; });
  records.erase(std::unique(records.begin(), records.end(),
                            [](const object_record& a, const object_record& b) { return a.hash == b.hash; }),
                records.end());
  if (records.size() > std::numeric_limits<std::uint32_t>::max()) return fail("too many objects for a pack index");

  std::string bytes(magic, sizeof magic);
  put32(bytes, supported_version);
  std::size_t next = 0;
  for (unsigned first = 0; first < 256; ++first) {
    while (next < records.size() && records[next].hash.bytes[0] == first) ++next;
    put32(bytes, static_cast<std::uint32_t>(next));
  }
  for (const object_record& r : records) put_hash(bytes, r.hash);
  for (const object_record& r : records) put32(bytes, r.crc32);
  std::vector<std::uint64_t> large;
  for (const object_record& r : records) {
    // Offsets below 2^31 are stored directly; any other gets the flag plus its position in the
    // 64-bit table.
    if (r.offset < large_offset_flag) {
      put32(bytes, static_cast<std::uint32_t>(r.offset));
    } else {
      // A position must fit in the 31 bits below the flag.
      if (large.size() > ~large_offset_flag) return fail("too many large offsets for a pack index");
      put32(bytes, large_offset_flag | static_cast<std::uint32_t>(large.size()));
      large.push_back(r.offset);
    }
  }
  for (std::uint64_t offset : large) put64(bytes, offset);
  put_hash(bytes, pack_checksum);
  // The checksum covers every byte before it, the pack checksum included.
  put_hash(bytes, sha1::of(bytes));
  return bytes;
}

status write_pack_index(std::vector<object_record> records, const object_hash& pack_checksum, platform::file& out) {
  TRY_ASSIGN(const std::string bytes, pack_index_bytes(std::move(records), pack_checksum));
  return out.write(bytes);
}

}  // namespace pull
