// Deltas: a result that builds has exactly the length the delta declares.
// The first two input bytes give the base's length, the base follows, then
// the delta.
#include <optional>

#include "fuzz_support.hpp"
#include "repository/delta.hpp"

namespace {

// The delta's declared result length, after its base length.
std::optional<std::uint64_t> declared_result(std::string_view delta) {
  std::size_t at = 0;
  std::uint64_t value = 0;
  for (int number = 0; number < 2; ++number) {
    value = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (at == delta.size() || shift > 63) return std::nullopt;
      const auto b = static_cast<std::uint8_t>(delta[at++]);
      value |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  if (size < 2) return 0;
  const std::size_t base_length = std::min<std::size_t>((std::size_t{data[0]} << 8 | data[1]), size - 2);
  const std::string_view input = pull::fuzzing::as_text(data + 2, size - 2);
  const std::string_view base = input.substr(0, base_length);
  const std::string_view delta = input.substr(base_length);
  auto built = apply_delta(base, delta);
  if (!built) return 0;
  const auto declared = declared_result(delta);
  FUZZ_CHECK(declared && *declared == built->size());
  return 0;
}
