/*
 * Writes and reads git pkt-lines: a write builds the four hex digits and the payload in one string
 * and sends them with a single write, while the reader takes exactly four length bytes and then
 * exactly the payload they announce, so the next read starts at the next frame.
 */
#include "remote/pkt_line.hpp"

#include <array>
#include <span>

namespace pull {

namespace {

constexpr std::size_t length_size = 4;
constexpr char hex_digits[] = "0123456789abcdef";

std::string length_prefix(std::size_t payload_size) {
  // The length counts its own four digits: a 5-byte payload gives 9, written "0009"; an empty
  // payload gives "0000".
  std::size_t value = payload_size == 0 ? 0 : payload_size + length_size;
  std::string prefix(length_size, '0');
  // Digits fill from the right, one nibble each: a value of 0x1a gives "001a".
  for (std::size_t i = length_size; i > 0; --i) {
    prefix[i - 1] = hex_digits[value & 0xf];
    value >>= 4;
  }
  return prefix;
}

// The value of a lowercase hexadecimal digit, or -1.
int length_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

error invalid_length() { return error("invalid pkt-len found"); }

// Reads until the buffer is full or the stream ends; gives the bytes read.
result<std::size_t> read_until_full(byte_reader& source, std::span<char> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    TRY_ASSIGN(std::size_t n, source.read(buffer.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

status write_pkt_line(byte_writer& writer, std::string_view payload) {
  if (payload.size() > max_written_pkt_payload) return fail("payload is too long");
  std::string line = length_prefix(payload.size());
  line.append(payload);
  return writer.write(line);
}

result<std::optional<std::string>> pkt_line_reader::read() {
  std::array<char, length_size> digits;
  TRY_ASSIGN(std::size_t got, read_until_full(source_, digits));
  // No bytes at all before a length is a clean end of the stream, not an error.
  if (got == 0) return std::optional<std::string>();
  if (got < length_size) return fail(invalid_length());
  std::size_t length = 0;
  for (char c : digits) {
    const int value = length_digit_value(c);
    if (value < 0) return fail(invalid_length());
    length = length * 16 + static_cast<std::size_t>(value);
  }
  if (length == 0) return std::optional<std::string>(std::string());
  // Lengths 1 to 4 would announce a payload shorter than nothing, so they are rejected.
  if (length <= length_size || length - length_size > max_read_pkt_payload) return fail(invalid_length());
  std::string payload(length - length_size, '\0');
  TRY_ASSIGN(std::size_t received, read_until_full(source_, payload));
  if (received == 0) return fail(errors::pkt_payload_missing);
  if (received < payload.size()) return fail(errors::unexpected_eof);
  return std::optional<std::string>(std::move(payload));
}

}  // namespace pull
