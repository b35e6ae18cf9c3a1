// Pack indexes, version 2: reading a stored one, searching it, and writing
// one for a received pack.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "platform/file_system.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// One object of a pack as its index records it.
struct object_record {
  object_hash hash;
  std::uint64_t offset = 0;  // of the entry's first header byte
  std::uint32_t crc32 = 0;   // of the entry's raw bytes, header to end of data
};

class pack_index {
 public:
  // Parses the whole content of an index file.
  static result<pack_index> parse(std::string_view bytes);

  // Moving takes the index's tables; the offset table is built afresh.
  pack_index(pack_index&& other) noexcept;
  pack_index& operator=(pack_index&&) = delete;

  std::size_t size() const;
  const object_hash& pack_checksum() const { return pack_checksum_; }

  // The entry offset of the hash, or "object not found".
  result<std::uint64_t> offset_of(const object_hash& hash) const;
  // The hash of the entry at the offset, or "object not found". The table
  // from offsets to hashes is built once, on first use, by whichever thread
  // asks first.
  result<object_hash> hash_at(std::uint64_t offset) const;

 private:
  std::uint32_t counts_[256] = {};  // cumulative counts by first hash byte
  std::vector<object_hash> hashes_;
  std::vector<std::uint32_t> offsets32_;
  std::vector<std::uint64_t> offsets64_;
  object_hash pack_checksum_;
  mutable std::once_flag by_offset_built_;
  mutable std::unordered_map<std::uint64_t, std::size_t> by_offset_;

  pack_index() = default;
  std::uint64_t offset_at(std::size_t position) const;
};

// "objects/pack/pack-<checksum>.idx" below the repository directory.
result<pack_index> read_pack_index(const rooted_file_space& repository_files, const object_hash& pack_checksum);

// "objects/pack/pack-<checksum>.pack" and ".idx".
std::string pack_file_name(const object_hash& pack_checksum);
std::string pack_index_file_name(const object_hash& pack_checksum);

// A version 2 index of the records (a hash recorded twice keeps its first
// record), ending with the SHA-1 of the bytes before it.
result<std::string> pack_index_bytes(std::vector<object_record> records, const object_hash& pack_checksum);
// The same, written to the file.
status write_pack_index(std::vector<object_record> records, const object_hash& pack_checksum, platform::file& out);

}  // namespace pull
