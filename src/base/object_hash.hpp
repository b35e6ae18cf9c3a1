// The SHA-1 name of an object: 20 bytes, shown as 40 lowercase hex digits.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace pull {

struct object_hash {
  static constexpr std::size_t size = 20;
  std::array<std::uint8_t, size> bytes{};

  bool is_zero() const;
  // The 40 lowercase hexadecimal digits.
  std::string hex() const;

  friend auto operator<=>(const object_hash&, const object_hash&) = default;
  friend bool operator==(const object_hash&, const object_hash&) = default;
};

}  // namespace pull

template <>
struct std::hash<pull::object_hash> {
  std::size_t operator()(const pull::object_hash& h) const noexcept {
    std::size_t v = 0;
    for (std::size_t i = 0; i < sizeof v; ++i) v = (v << 8) | h.bytes[i];
    return v;
  }
};
