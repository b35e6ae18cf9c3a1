// Trees: the entries of a tree that decodes, written again in the stored
// form, give the same entries.
#include <cstdio>

#include "fuzz_support.hpp"
#include "repository/tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  auto entries = decode_tree(fuzzing::as_text(data, size));
  if (!entries) return 0;
  std::string encoded;
  for (const auto& e : *entries) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", e.mode);
    encoded.append(mode).append(" ").append(e.name).push_back('\0');
    encoded.append(reinterpret_cast<const char*>(e.hash.bytes.data()), e.hash.bytes.size());
  }
  auto again = decode_tree(encoded);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->size() == entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    FUZZ_CHECK((*again)[i].mode == (*entries)[i].mode);
    FUZZ_CHECK((*again)[i].name == (*entries)[i].name);
    FUZZ_CHECK((*again)[i].hash == (*entries)[i].hash);
  }
  return 0;
}
