/*
 * read_full loops over short reads until the buffer is full, and memory_reader serves a view of
 * memory that shrinks by what each read copies.
 */
#include "base/stream.hpp"

#include <algorithm>

namespace pull {

status read_full(byte_reader& reader, std::span<char> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    TRY_ASSIGN(std::size_t n, reader.read(buffer.subspan(got)));
    // A read of zero ends with "EOF" or "unexpected EOF", depending on whether any byte already
    // arrived.
    if (n == 0) return fail(end_of_data(got > 0));
    got += n;
  }
  return {};
}

result<std::size_t> memory_reader::read(std::span<char> buffer) {
  const std::size_t n = std::min(buffer.size(), bytes_.size());
  std::copy_n(bytes_.begin(), n, buffer.begin());
  bytes_.remove_prefix(n);
  return n;
}

}  // namespace pull
