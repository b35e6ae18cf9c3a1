#include "repository/line_reader.hpp"

#include <cstring>

namespace pull {

status line_reader::fill() {
  TRY_ASSIGN(std::size_t n, file_.read(std::span<char>(buffer_.data() + end_, buffer_.size() - end_)));
  if (n == 0) at_end_ = true;
  end_ += n;
  return {};
}

result<std::optional<std::string>> line_reader::next() {
  // The pending line is always kept at the start of the buffer, so a line
  // that does not fit in it is too long.
  std::size_t scanned = 0;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start + scanned, '\n', end_ - begin_ - scanned);
    if (lf != nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
      std::string line(start, length);
      begin_ += length + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = end_ - begin_;
    if (at_end_) {
      if (scanned == 0) return std::optional<std::string>();
      std::string line(start, scanned);
      begin_ = end_;
      if (line.back() == '\r') line.pop_back();
      return line;
    }
    if (begin_ > 0) {
      std::memmove(buffer_.data(), start, scanned);
      begin_ = 0;
      end_ = scanned;
    }
    if (end_ == buffer_.size()) return fail("read " + file_.path() + ": line too long");
    TRY(fill());
  }
}

}  // namespace pull
