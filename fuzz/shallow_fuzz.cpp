// "shallow": the hashes read, written again one per line, read back the
// same.
#include "fuzz_support.hpp"
#include "repository/reference_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const shallow_list list = parse_shallow(fuzzing::as_text(data, size), "shallow");
  std::string written;
  for (const auto& hash : list.hashes) written += hash.hex() + "\n";
  const shallow_list again = parse_shallow(written, "shallow");
  FUZZ_CHECK(!again.failure);
  FUZZ_CHECK(again.hashes == list.hashes);
  return 0;
}
