// Lines of the line-oriented repository files ("packed-refs", "shallow",
// the alternates list).
//
// A line ends at a line feed; one carriage return before it (or at the end
// of the file, for a last line without a line feed) is dropped. Nothing after
// a final line feed makes a further line. A line, counted with its line end,
// must fit in 65,536 bytes when it ends in a line feed and in 65,535 bytes
// when it ends at the end of the file; a longer one fails the read.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "platform/file_system.hpp"

namespace pull {

class line_reader {
 public:
  static constexpr std::size_t max_line = 65536;

  explicit line_reader(platform::file& f) : file_(f) {}

  // The next line without its line end, or nothing at the end of the file.
  result<std::optional<std::string>> next();

 private:
  status fill();

  platform::file& file_;
  std::array<char, 65536> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

}  // namespace pull
