// A pack's bytes by their offset, as the readers of its entries take them:
// from a file through windows (pack_window), or held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace pull {

class pack_bytes {
 public:
  virtual ~pack_bytes() = default;

  // The bytes from the offset on that are at hand: at least `wanted` of
  // them (or all there are before the end, when fewer), often more; empty
  // at the end. `expected` says how many bytes from the offset the caller
  // will likely use. The view stays valid until the next call.
  virtual result<std::string_view> bytes_at(std::uint64_t offset, std::size_t wanted = 1,
                                            std::uint64_t expected = 0) = 0;
};

// Bytes held in memory, which must outlive this; all of them are at hand.
class pack_bytes_in_memory final : public pack_bytes {
 public:
  explicit pack_bytes_in_memory(std::string_view bytes) : bytes_(bytes) {}

  result<std::string_view> bytes_at(std::uint64_t offset, std::size_t /*wanted*/ = 1,
                                    std::uint64_t /*expected*/ = 0) override {
    if (offset >= bytes_.size()) return std::string_view();
    return bytes_.substr(static_cast<std::size_t>(offset));
  }

 private:
  std::string_view bytes_;
};

}  // namespace pull
