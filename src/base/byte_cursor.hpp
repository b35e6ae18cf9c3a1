// Reading fixed-layout binary formats from bytes in memory, and writing them.
//
// The cursor takes fields one after the other. A field cut short by the end
// of the bytes fails with "unexpected EOF" (errors::unexpected_eof); a field
// of which not one byte is left fails with "EOF" (errors::eof). Numbers are
// big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/object_hash.hpp"

namespace pull {

class byte_cursor {
 public:
  explicit byte_cursor(std::string_view bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  std::size_t left() const { return bytes_.size() - position_; }
  // The bytes not yet taken.
  std::string_view rest() const { return bytes_.substr(position_); }

  // The next `size` bytes.
  result<std::string_view> take(std::size_t size);
  // A field that a 4-byte length introduces: the length, then that many
  // bytes, which are given.
  result<std::string_view> take_sized32();
  // The bytes before the next `end`, which is taken too.
  result<std::string_view> take_until(char end);

  result<std::uint8_t> take8();
  result<std::uint16_t> take16();
  result<std::uint32_t> take32();
  result<std::uint64_t> take64();
  result<object_hash> take_hash();

 private:
  error end_failure() const;

  std::string_view bytes_;
  std::size_t position_ = 0;
};

// The big-endian number in the bytes (at most 8 of them).
std::uint64_t big_endian_value(std::string_view bytes);
// The hash held in exactly object_hash::size bytes.
object_hash hash_from_bytes(std::string_view bytes);

// Appending fields in the same layout.
void put16(std::string& out, std::uint16_t v);
void put32(std::string& out, std::uint32_t v);
void put64(std::string& out, std::uint64_t v);
void put_hash(std::string& out, const object_hash& h);

}  // namespace pull
