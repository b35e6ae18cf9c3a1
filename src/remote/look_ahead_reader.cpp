/*
 * Serves bytes from a fixed buffer in front of the source: peek fills the buffer without
 * consuming, and read hands out buffered bytes before touching the source again.
 */
#include "remote/look_ahead_reader.hpp"

#include <algorithm>
#include <cstring>

namespace pull {

result<std::string_view> look_ahead_reader::peek(std::size_t count) {
  count = std::min(count, buffer_size);
  // Moving the unread bytes to the front makes room for `count` of them, since `count` is at most
  // buffer_size.
  if (end_ - begin_ < count && begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < count) {
    TRY_ASSIGN(std::size_t n, source_->read(std::span<char>(buffer_).subspan(end_)));
    if (n == 0) break;
    end_ += n;
  }
  return std::string_view(buffer_.data() + begin_, std::min(count, end_ - begin_));
}

result<std::size_t> look_ahead_reader::read(std::span<char> buffer) {
  if (begin_ == end_) {
    // Large reads bypass the buffer; small ones refill it.
    if (buffer.size() >= buffer_size) return source_->read(buffer);
    begin_ = end_ = 0;
    TRY_ASSIGN(std::size_t n, source_->read(buffer_));
    end_ = n;
  }
  const std::size_t n = std::min(buffer.size(), end_ - begin_);
  std::copy_n(buffer_.data() + begin_, n, buffer.data());
  begin_ += n;
  return n;
}

}  // namespace pull
