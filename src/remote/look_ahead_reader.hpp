// A reader with a fixed look-ahead buffer: bytes can be looked at before
// they are consumed, and reads hand out the buffered bytes first.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "base/stream.hpp"

namespace pull {

class look_ahead_reader final : public byte_reader {
 public:
  static constexpr std::size_t buffer_size = 4096;

  explicit look_ahead_reader(std::unique_ptr<byte_reader> source) : source_(std::move(source)) {}

  // Fills the buffer until it holds `count` bytes (at most buffer_size) or
  // the stream ends, and gives the buffered bytes, up to `count` of them,
  // without consuming them. Fewer than `count` means the stream ended.
  result<std::string_view> peek(std::size_t count);

  result<std::size_t> read(std::span<char> buffer) override;

 private:
  std::unique_ptr<byte_reader> source_;
  std::array<char, buffer_size> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace pull
