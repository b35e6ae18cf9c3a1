// Git's delta encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull {

// The longest object this program holds in memory: a delta result, or an
// entry's declared size, above it fails as an orderly error.
inline constexpr std::uint64_t max_object_size = std::uint64_t(1) << 32;

// The content that the delta builds from the base: "invalid delta" or
// "wrong delta command" when the delta is malformed, "invalid delta" too
// when bytes are left in it after the result is complete.
result<std::string> apply_delta(std::string_view base, std::string_view delta);
// The same into `out`, whose earlier content is dropped and whose room is reused.
status apply_delta(std::string_view base, std::string_view delta, std::string& out);
// The sizes a delta declares for its base and its result in its first
// bytes; none when they can't be read (applying the delta then fails).
struct delta_sizes {
  std::uint64_t base = 0;
  std::uint64_t result = 0;
};
std::optional<delta_sizes> declared_delta_sizes(std::string_view delta);

}  // namespace pull
