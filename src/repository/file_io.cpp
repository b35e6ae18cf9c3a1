#include "repository/file_io.hpp"

#include <array>

namespace pull {

result<std::string> read_to_end(platform::file& f) {
  std::string out;
  std::array<char, 16384> buffer;
  for (;;) {
    TRY_ASSIGN(std::size_t n, f.read(buffer));
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

status close_after(platform::file& f, status outcome) {
  status closed = f.close();
  if (!outcome) return outcome;
  return closed;
}

}  // namespace pull
