// The reference advertisement: what decodes keeps its capabilities, which
// decode again from their own text.
#include "fuzz_support.hpp"
#include "remote/advertised_references.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  memory_reader in(fuzzing::as_text(data, size));
  std::string unconsumed;
  auto decoded = decode_advertised_references(in, unconsumed);
  if (!decoded) return 0;
  const std::string text = decoded->capabilities.text();
  auto again = decode_capability_list(text);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->text() == text);
  remove_unsupported_capabilities(decoded->capabilities);
  FUZZ_CHECK(!decoded->capabilities.has("thin-pack"));
  return 0;
}
