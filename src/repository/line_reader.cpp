#include "repository/line_reader.hpp"

namespace pull {

result<std::optional<std::string>> line_reader::next() {
  if (rest_.empty()) return std::optional<std::string>();
  const std::size_t lf = rest_.find('\n');
  // With its line feed a line may take max_line bytes; without one (the
  // last line) one byte fewer: either way its text is shorter than max_line.
  const std::size_t length = lf == std::string_view::npos ? rest_.size() : lf;
  if (length >= max_line) return fail("read " + source_ + ": line too long");
  std::string line(rest_.substr(0, length));
  rest_.remove_prefix(lf == std::string_view::npos ? length : length + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace pull
