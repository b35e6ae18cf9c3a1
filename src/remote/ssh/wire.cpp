/*
 * Implements the SSH wire encoders and decoders. wire_writer appends to its own buffer, or to a
 * caller's string given at construction, and every method returns *this so calls chain.
 * wire_reader reads through a byte_cursor and reports any cut-short field as one error text. The
 * reader's name_list and the free split_name_list share one splitting rule.
 */
#include "remote/ssh/wire.hpp"

namespace pull::ssh {

error malformed_message(std::string_view what) { return error("ssh: malformed " + std::string(what)); }

wire_writer& wire_writer::byte(std::uint8_t value) {
  // out_ points at own_ unless the constructor was given an outside string.
  out_->push_back(static_cast<char>(value));
  return *this;
}

wire_writer& wire_writer::uint32(std::uint32_t value) {
  put32(*out_, value);
  return *this;
}

wire_writer& wire_writer::uint64(std::uint64_t value) {
  put64(*out_, value);
  return *this;
}

wire_writer& wire_writer::string(std::string_view value) {
  // The length is written as a 32-bit prefix ahead of the bytes.
  uint32(static_cast<std::uint32_t>(value.size()));
  out_->append(value);
  return *this;
}

// Example: a magnitude of 00 80 is stripped to 80. Its high bit is set, so the length becomes 2
// and the bytes 00 80 are written, keeping the number non-negative. An empty or all-zero magnitude
// writes length 0, the encoding of zero.
wire_writer& wire_writer::mpint_magnitude(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
  const bool high_bit = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0;
  uint32(static_cast<std::uint32_t>(magnitude.size() + (high_bit ? 1 : 0)));
  if (high_bit) out_->push_back('\0');
  out_->append(magnitude);
  return *this;
}

// Example: {"a","b"} gives "a,b", and an empty vector gives an empty string of length 0.
wire_writer& wire_writer::name_list(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // By place, not by what is joined so far: an empty first name keeps
    // its comma.
    if (i > 0) joined += ',';
    joined += names[i];
  }
  return string(joined);
}

wire_writer& wire_writer::raw(std::string_view bytes) {
  out_->append(bytes);
  return *this;
}

namespace {

// Every field cut short reads the same.
template <typename T>
result<T> whole(result<T> field) {
  // Replaces the cursor's own error with the single text every reader method reports.
  if (!field) return fail("ssh: short read in message");
  return field;
}

}  // namespace

result<std::string_view> wire_reader::raw(std::size_t count) { return whole(in_.take(count)); }

result<std::uint8_t> wire_reader::byte() { return whole(in_.take8()); }

result<bool> wire_reader::boolean() {
  TRY_ASSIGN(const std::uint8_t b, byte());
  return b != 0;
}

result<std::uint32_t> wire_reader::uint32() { return whole(in_.take32()); }

result<std::uint64_t> wire_reader::uint64() { return whole(in_.take64()); }

result<std::string_view> wire_reader::string() { return whole(in_.take_sized32()); }

result<std::string_view> wire_reader::mpint_magnitude() {
  TRY_ASSIGN(std::string_view value, string());
  // The sign is tested before zeros are stripped. A positive number whose top bit is set carries a
  // leading 00, so it passes.
  if (!value.empty() && (static_cast<unsigned char>(value.front()) & 0x80) != 0) {
    return fail("ssh: negative mpint in message");
  }
  while (!value.empty() && value.front() == '\0') value.remove_prefix(1);
  return value;
}

result<std::vector<std::string>> wire_reader::name_list() {
  TRY_ASSIGN(const std::string_view text, string());
  return split_name_list(text);
}

// Example: "a,,b" gives "a", "", "b", and "a," gives "a", "". Empty text gives no names rather
// than one empty name.
std::vector<std::string> split_name_list(std::string_view text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    names.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

}  // namespace pull::ssh
