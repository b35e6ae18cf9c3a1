// Byte streams: what the transports, the protocol codecs and the pack
// storage read from and write to.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace pull {

class byte_reader {
 public:
  virtual ~byte_reader() = default;
  // Reads up to buffer.size() bytes; 0 means the end of the stream. A read
  // may return fewer bytes than asked for before the end.
  virtual result<std::size_t> read(std::span<char> buffer) = 0;
};

class byte_writer {
 public:
  virtual ~byte_writer() = default;
  // Writes all the bytes or fails.
  virtual status write(std::string_view bytes) = 0;
};

// Reads exactly buffer.size() bytes: "EOF" when the stream ends before the
// first of them, "unexpected EOF" when it ends partway.
status read_full(byte_reader& reader, std::span<char> buffer);

// A reader over bytes held in memory.
class memory_reader final : public byte_reader {
 public:
  explicit memory_reader(std::string_view bytes) : bytes_(bytes) {}
  result<std::size_t> read(std::span<char> buffer) override;

 private:
  std::string_view bytes_;
};

}  // namespace pull
