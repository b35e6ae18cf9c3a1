/*
 * Appends reads of up to 16384 bytes until a read returns 0, passing any read failure on.
 */
#include "platform/read_to_end.hpp"

#include <array>

namespace pull::platform {

result<std::string> read_to_end(file& f) {
  std::string out;
  std::array<char, 16384> buffer;
  for (;;) {
    TRY_ASSIGN(std::size_t n, f.read(buffer));
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

}  // namespace pull::platform
