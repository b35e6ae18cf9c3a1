// "packed-refs": the entries read, written again one per line, read back
// the same.
#include "fuzz_support.hpp"
#include "repository/reference_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  auto refs = parse_packed_refs(fuzzing::as_text(data, size), "packed-refs");
  if (!refs) return 0;
  // Lines end in CR LF: the reader drops one carriage return, so a name that
  // ends in one keeps it.
  std::string written = "# pack-refs with: peeled fully-peeled sorted \r\n";
  for (const auto& ref : *refs) {
    FUZZ_CHECK(!ref.symbolic);
    written += ref.hash.hex() + " " + ref.name + "\r\n";
  }
  auto again = parse_packed_refs(written, "packed-refs");
  // A short hash text grows to 40 digits, which can make a line too long.
  if (!again) return 0;
  FUZZ_CHECK(again->size() == refs->size());
  for (std::size_t i = 0; i < refs->size(); ++i) {
    FUZZ_CHECK((*again)[i].hash == (*refs)[i].hash && (*again)[i].name == (*refs)[i].name);
  }
  return 0;
}
