// Pack indexes: every offset the index gives for a hash names a hash back.
#include "base/byte_cursor.hpp"
#include "fuzz_support.hpp"
#include "repository/pack_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const std::string_view input = fuzzing::as_text(data, size);
  auto index = pack_index::parse(input);
  if (!index) return 0;
  // The hashes stand after the 8-byte head and the 256 counts.
  byte_cursor in(input.substr(8 + 256 * 4));
  for (std::size_t i = 0; i < index->size(); ++i) {
    auto hash = in.take_hash();
    FUZZ_CHECK(hash);
    auto offset = index->offset_of(*hash);
    if (!offset) continue;  // unsorted tables find not every hash
    // A damaged index may give two hashes one offset, or list its hashes
    // out of order; the offset still names a hash.
    FUZZ_CHECK(index->hash_at(*offset));
  }
  return 0;
}
