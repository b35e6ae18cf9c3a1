// The SSH wire encoding (RFC 4251, section 5): bytes, booleans, 32- and
// 64-bit big-endian numbers, length-prefixed strings, mpints and name-lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_cursor.hpp"
#include "base/error.hpp"

namespace pull::ssh {

// Appends encoded values to a byte string.
class wire_writer {
 public:
  wire_writer() = default;
  explicit wire_writer(std::string& out) : out_(&out) {}
  wire_writer(const wire_writer&) = delete;
  wire_writer& operator=(const wire_writer&) = delete;

  wire_writer& byte(std::uint8_t value);
  wire_writer& boolean(bool value) { return byte(value ? 1 : 0); }
  wire_writer& uint32(std::uint32_t value);
  wire_writer& uint64(std::uint64_t value);
  wire_writer& string(std::string_view value);
  // A non-negative number given by its big-endian magnitude.
  wire_writer& mpint_magnitude(std::string_view magnitude);
  wire_writer& name_list(const std::vector<std::string>& names);
  wire_writer& raw(std::string_view bytes);

  const std::string& bytes() const { return *out_; }
  std::string take() { return std::move(*out_); }

 private:
  std::string own_;
  std::string* out_ = &own_;
};

// Reads encoded values from a byte string; every read past its end fails
// with "ssh: short read in message".
class wire_reader {
 public:
  explicit wire_reader(std::string_view bytes) : in_(bytes) {}

  result<std::uint8_t> byte();
  result<bool> boolean();
  result<std::uint32_t> uint32();
  result<std::uint64_t> uint64();
  result<std::string_view> string();
  // A non-negative mpint's magnitude, without leading zero bytes; a negative
  // one fails.
  result<std::string_view> mpint_magnitude();
  result<std::vector<std::string>> name_list();
  result<std::string_view> raw(std::size_t count);

  std::string_view rest() const { return in_.rest(); }
  bool empty() const { return in_.left() == 0; }

 private:
  byte_cursor in_;
};

// The names of a name-list's text (without its length), split at commas.
std::vector<std::string> split_name_list(std::string_view text);

// The text of a message that ends too soon or does not decode.
error malformed_message(std::string_view what);

}  // namespace pull::ssh
