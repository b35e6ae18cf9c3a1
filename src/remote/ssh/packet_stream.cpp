/*
 * Frames the SSH transport over a reader and a writer: identification lines first, then binary
 * packets passed through each direction's packet_cipher, with sequence numbers and traffic counts.
 * Incoming bytes are buffered in in_buffer_, and each packet is copied into packet_ to be opened;
 * outgoing packets are built in sealed_. Both directions start unprotected until set_read_cipher
 * and set_write_cipher install keyed ciphers.
 */
#include "remote/ssh/packet_stream.hpp"

#include <cstring>

namespace pull::ssh {

namespace {

constexpr std::size_t max_identification_bytes = 255;
constexpr std::size_t read_chunk = 64 * 1024;

}  // namespace

packet_stream::packet_stream(byte_reader& in, byte_writer& out)
    : in_(in), out_(out), read_cipher_(std::make_unique<packet_cipher>()),
      write_cipher_(std::make_unique<packet_cipher>()) {}

// Compacts the unread bytes to the front, grows the buffer to at least max(wanted, 64 KiB), and
// reads until enough bytes have arrived. A zero-byte read means the end of the data, and the error
// says whether some bytes were already held.
status packet_stream::fill(std::size_t wanted) {
  if (in_end_ - in_start_ >= wanted) return {};
  if (in_start_ > 0) {
    std::memmove(in_buffer_.data(), in_buffer_.data() + in_start_, in_end_ - in_start_);
    in_end_ -= in_start_;
    in_start_ = 0;
  }
  if (in_buffer_.size() < std::max(wanted, read_chunk)) in_buffer_.resize(std::max(wanted, read_chunk));
  while (in_end_ < wanted) {
    TRY_ASSIGN(const std::size_t n, in_.read(std::span<char>(in_buffer_.data() + in_end_, in_buffer_.size() - in_end_)));
    if (n == 0) return fail(end_of_data(in_end_ > 0));
    in_end_ += n;
  }
  return {};
}

status packet_stream::write_identification(std::string_view identification) {
  return out_.write(std::string(identification) + "\r\n");
}

result<std::string> packet_stream::read_identification() {
  std::string line;
  // The count runs over every byte read, skipped lines included, so 255 bytes bound the whole
  // preamble.
  for (std::size_t count = 0; count < max_identification_bytes; ++count) {
    TRY(fill(1));
    const char c = in_buffer_[in_start_++];
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (!line.starts_with("SSH-")) {
      line.clear();
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  return fail("ssh: overflow reading version string");
}

result<std::string_view> packet_stream::read_packet() {
  const std::size_t first = read_cipher_->first_size();
  TRY(fill(first));
  packet_.resize(first);
  std::memcpy(packet_.data(), in_buffer_.data() + in_start_, first);
  in_start_ += first;
  // open_length may decrypt packet_ in place and leave cipher state that open relies on, so the
  // two run back to back on the same buffer.
  TRY_ASSIGN(const std::uint32_t length, read_cipher_->open_length(read_sequence_, packet_.data()));
  const std::size_t total = 4 + std::size_t{length} + read_cipher_->mac_size();
  const std::size_t rest = total - first;
  TRY(fill(rest));
  packet_.resize(total);
  std::memcpy(packet_.data() + first, in_buffer_.data() + in_start_, rest);
  in_start_ += rest;
  TRY_ASSIGN(const std::string_view payload, read_cipher_->open(read_sequence_, packet_.data(), total));
  // The sequence number and counts advance only after the packet has opened; any failure returns
  // before this point.
  ++read_sequence_;
  ++read_count_.packets;
  read_count_.bytes += total;
  return payload;
}

status packet_stream::write_packet(std::string_view payload) {
  write_cipher_->seal(write_sequence_, payload, sealed_);
  // The sequence number advances even when the write that follows fails.
  ++write_sequence_;
  ++write_count_.packets;
  write_count_.bytes += sealed_.size();
  return out_.write(sealed_);
}

void packet_stream::set_read_cipher(std::unique_ptr<packet_cipher> cipher, bool restart_sequence) {
  read_cipher_ = std::move(cipher);
  read_count_ = {};
  if (restart_sequence) read_sequence_ = 0;
}

void packet_stream::set_write_cipher(std::unique_ptr<packet_cipher> cipher, bool restart_sequence) {
  write_cipher_ = std::move(cipher);
  write_count_ = {};
  if (restart_sequence) write_sequence_ = 0;
}

}  // namespace pull::ssh
