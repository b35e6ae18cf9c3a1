// The head of an HTTP response as it arrives, one line at a time: the status
// line, the header lines and the empty line that ends them. An interim
// answer (1xx) is replaced by the status line that follows it.
#pragma once

#include <string_view>

#include "remote/http/http_message.hpp"

namespace pull {

struct response_head {
  int status = 0;  // the status line's first three digits; 0 when none
  http_headers headers;
  bool complete = false;  // the empty line after a final (2xx and up) answer came

  // Takes one line as received, its line end included. Blanks and tabs
  // around a line, a name and a value are dropped; a header line without
  // ":" is left out.
  void add_line(std::string_view line);
};

}  // namespace pull
