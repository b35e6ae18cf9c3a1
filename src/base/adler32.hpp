// The Adler-32 checksum that ends a zlib stream (RFC 1950), continued over
// more bytes: the same value as zlib's adler32(), computed 16 bytes at a
// time where the processor has SSE2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pull {

// The checksum `adler` of some bytes (1 for none), continued over `size`
// more at `data`.
std::uint32_t adler32_update(std::uint32_t adler, const void* data, std::size_t size);

}  // namespace pull
