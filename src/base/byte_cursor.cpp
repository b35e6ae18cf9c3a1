/*
 * A cursor that moves a position through fixed fields of a byte view, with big-endian number and
 * hash helpers for reading and writing the same layout. Every typed read goes through take, which
 * checks the remaining length before it moves, so a failed take leaves the position where it was.
 * The fields it returns are views into the cursor's bytes and live only as long as those bytes do.
 */
#include "base/byte_cursor.hpp"

#include <cstring>

namespace pull {

// Nothing left gives "EOF"; some bytes left, but too few, give "unexpected EOF".
error byte_cursor::end_failure() const { return end_of_data(left() > 0); }

result<std::string_view> byte_cursor::take(std::size_t size) {
  if (left() < size) return fail(end_failure());
  const std::string_view field = bytes_.substr(position_, size);
  position_ += size;
  return field;
}

result<std::string_view> byte_cursor::take_sized32() {
  TRY_ASSIGN(const std::uint32_t size, take32());
  // Checked here rather than in take so that a short body always reads "unexpected EOF": a length
  // of 5 with nothing after it would otherwise get plain "EOF". The four length bytes are already
  // taken when this fails.
  if (left() < size) return fail(errors::unexpected_eof);
  return take(size);
}

result<std::string_view> byte_cursor::take_until(char end) {
  const std::size_t found = bytes_.find(end, position_);
  // With no `end` ahead the cursor does not move; when one is found it is taken but left out of
  // the field.
  if (found == std::string_view::npos) return fail(end_failure());
  const std::string_view field = bytes_.substr(position_, found - position_);
  position_ = found + 1;
  return field;
}

result<std::uint8_t> byte_cursor::take8() {
  TRY_ASSIGN(const std::string_view b, take(1));
  return static_cast<std::uint8_t>(b[0]);
}

result<std::uint16_t> byte_cursor::take16() {
  TRY_ASSIGN(const std::string_view b, take(2));
  return static_cast<std::uint16_t>(big_endian_value(b));
}

result<std::uint32_t> byte_cursor::take32() {
  TRY_ASSIGN(const std::string_view b, take(4));
  return static_cast<std::uint32_t>(big_endian_value(b));
}

result<std::uint64_t> byte_cursor::take64() {
  TRY_ASSIGN(const std::string_view b, take(8));
  return big_endian_value(b);
}

result<object_hash> byte_cursor::take_hash() {
  TRY_ASSIGN(const std::string_view b, take(object_hash::size));
  return hash_from_bytes(b);
}

// Each byte is shifted in from the right, so bytes 01 02 give 0x0102, which is 258; past 8 bytes
// the first ones fall off the top.
std::uint64_t big_endian_value(std::string_view bytes) {
  std::uint64_t v = 0;
  for (char c : bytes) v = v << 8 | static_cast<std::uint8_t>(c);
  return v;
}

// The input must hold at least object_hash::size bytes; take_hash always passes exactly that many.
object_hash hash_from_bytes(std::string_view bytes) {
  object_hash h;
  std::memcpy(h.bytes.data(), bytes.data(), object_hash::size);
  return h;
}

// High byte first; put32 and put64 build on this, so every writer is big-endian like the readers.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
}

void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}

void put_hash(std::string& out, const object_hash& h) {
  out.append(reinterpret_cast<const char*>(h.bytes.data()), object_hash::size);
}

}  // namespace pull
