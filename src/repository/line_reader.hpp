// Lines of the line-oriented repository files ("packed-refs", "shallow",
// the alternates list, ".gitignore"), split from the file's bytes.
//
// A line ends at a line feed; one carriage return before it (or at the end
// of the bytes, for a last line without a line feed) is dropped. Nothing
// after a final line feed makes a further line. A line, counted with its
// line end, must fit in 65,536 bytes when it ends in a line feed and in
// 65,535 bytes when it ends at the end of the bytes; a longer one fails with
// "read <source>: line too long".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull {

class line_reader {
 public:
  static constexpr std::size_t max_line = 65536;

  // `source` names where the bytes came from (the file's path), for the
  // failure text. The bytes must outlive the reader.
  line_reader(std::string_view bytes, std::string source) : rest_(bytes), source_(std::move(source)) {}

  // The next line without its line end, or nothing at the end of the bytes.
  result<std::optional<std::string>> next();

 private:
  std::string_view rest_;
  std::string source_;
};

}  // namespace pull
