// The SSH transport layer's framing over a byte stream (RFC 4253 sections 4
// and 6): the identification lines, then binary packets with their sequence
// numbers, protected by the ciphers the key exchanges put in place.
//
// One thread reads and, at a time, one thread writes; the two directions
// share nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"
#include "remote/ssh/packet_cipher.hpp"

namespace pull::ssh {

// What a direction has carried since its keys last changed.
struct traffic_count {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
};

class packet_stream {
 public:
  packet_stream(byte_reader& in, byte_writer& out);

  // Sends "<identification>\r\n".
  status write_identification(std::string_view identification);
  // The server's identification line without its line end; lines before it
  // that do not begin with "SSH-" are skipped. 255 bytes in all without a
  // complete line fail with "ssh: overflow reading version string".
  result<std::string> read_identification();

  // The next packet's payload; it stays valid until the next read.
  result<std::string_view> read_packet();
  status write_packet(std::string_view payload);

  // New keys for one direction, from the next packet on; under strict key
  // exchange its sequence numbers start again at 0 with them.
  void set_read_cipher(std::unique_ptr<packet_cipher> cipher, bool restart_sequence = false);
  void set_write_cipher(std::unique_ptr<packet_cipher> cipher, bool restart_sequence = false);

  const traffic_count& read_count() const { return read_count_; }
  const traffic_count& write_count() const { return write_count_; }
  // The sequence number of the last packet read.
  std::uint32_t last_read_sequence() const { return read_sequence_ - 1; }

 private:
  status fill(std::size_t wanted);

  byte_reader& in_;
  byte_writer& out_;
  std::unique_ptr<packet_cipher> read_cipher_;
  std::unique_ptr<packet_cipher> write_cipher_;
  std::uint32_t read_sequence_ = 0;
  std::uint32_t write_sequence_ = 0;
  traffic_count read_count_;
  traffic_count write_count_;
  // Received bytes: [in_start_, in_end_) not yet taken.
  std::string in_buffer_;
  std::size_t in_start_ = 0;
  std::size_t in_end_ = 0;
  std::string packet_;  // the packet being opened
  std::string sealed_;  // the packet being sent
};

}  // namespace pull::ssh
