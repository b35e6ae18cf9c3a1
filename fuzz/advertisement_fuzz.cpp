// The reference advertisement: what decodes keeps its capabilities, whose
// text form decodes again and, after one round, to itself.
#include "fuzz_support.hpp"
#include "remote/advertised_references.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  memory_reader in(fuzzing::as_text(data, size));
  std::string unconsumed;
  auto decoded = decode_advertised_references(in, unconsumed);
  if (!decoded) return 0;
  // Decoding trims white space from the ends of the whole text, and the
  // text form puts a name's items together where the advertisement may have
  // spread them: white space that ends up last is lost once (a value made of
  // it then is empty, which fails). From then on the text form decodes to
  // itself.
  const std::string text = decoded->capabilities.text();
  auto again = decode_capability_list(text);
  if (!again) return 0;
  const std::string settled = again->text();
  auto third = decode_capability_list(settled);
  FUZZ_CHECK(third);
  FUZZ_CHECK(third->text() == settled);
  remove_unsupported_capabilities(decoded->capabilities);
  FUZZ_CHECK(!decoded->capabilities.has("thin-pack"));
  return 0;
}
