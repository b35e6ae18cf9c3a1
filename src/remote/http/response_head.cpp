/*
 * Builds a response head from lines fed in order. A status line resets the status and the headers,
 * so headers of an interim 1xx answer are discarded, and an empty line marks the head complete
 * only once a final status is held.
 */
#include "remote/http/response_head.hpp"

namespace pull {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

void response_head::add_line(std::string_view received) {
  const std::string_view line = trim(received);
  if (line.starts_with("HTTP/")) {
    const std::size_t blank = line.find(' ');
    int code = 0;
    if (blank != std::string_view::npos) {
      // Reads at most three digits after the first blank, stopping at a non-digit. For example
      // "HTTP/1.1 404 Not Found" gives 404, and a line with no blank gives 0.
      for (std::size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < blank + 4; ++i) {
        code = code * 10 + (line[i] - '0');
      }
    }
    status = code;
    headers.clear();
    return;
  }
  // Trimming turns a bare "\r\n" into the empty line; with no status line seen, status stays 0 and
  // the head never completes.
  if (line.empty()) {
    // An interim answer (1xx) is followed by the real one.
    if (status >= 200) complete = true;
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
}

}  // namespace pull
