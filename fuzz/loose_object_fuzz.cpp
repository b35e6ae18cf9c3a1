// Loose objects: one that parses, compressed again in the loose form,
// parses to the same type and content.
#include <zlib.h>

#include "fuzz_support.hpp"
#include "repository/object_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  auto parsed = parse_loose_object(fuzzing::as_text(data, size));
  if (!parsed) return 0;
  const std::string raw = std::string(type_name(parsed->type)) + " " + std::to_string(parsed->content.size()) +
                          std::string(1, '\0') + parsed->content;
  uLongf length = compressBound(raw.size());
  std::string compressed(length, '\0');
  FUZZ_CHECK(compress(reinterpret_cast<Bytef*>(compressed.data()), &length,
                      reinterpret_cast<const Bytef*>(raw.data()), raw.size()) == Z_OK);
  compressed.resize(length);
  auto again = parse_loose_object(compressed);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->type == parsed->type && again->content == parsed->content);
  return 0;
}
