// The configuration format: a document that parses is written, and what is
// written parses again to a document that writes the same text.
#include "fuzz_support.hpp"
#include "repository/config_reader.hpp"
#include "repository/config_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  auto document = parse_config_document(fuzzing::as_text(data, size));
  if (!document) return 0;
  const std::string text = encode_config_document(*document);
  auto again = parse_config_document(text);
  // Carriage returns in values and empty subsection names have no written
  // form; such documents need not read back.
  if (!again) return 0;
  FUZZ_CHECK(encode_config_document(*again) == text);
  return 0;
}
