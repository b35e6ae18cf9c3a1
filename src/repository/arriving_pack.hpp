// The bytes of a pack as they arrive, from its first byte: what the parser
// of a received pack reads in order, and what the threads that resolve its
// deltas then read again.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "repository/pack_bytes.hpp"

namespace pull {

class arriving_pack {
 public:
  virtual ~arriving_pack() = default;

  // Bytes from the offset on, waiting until there are some or until no more
  // will come (then empty). The view stays valid until the next call.
  virtual result<std::string_view> bytes_from(std::uint64_t offset) = 0;
  // A reader of the bytes before `end`, all of which have arrived, for one
  // more thread.
  virtual std::unique_ptr<pack_bytes> reader(std::uint64_t end) = 0;
};

// A pack whose bytes are all in memory, which must outlive this.
class arrived_pack_in_memory final : public arriving_pack {
 public:
  explicit arrived_pack_in_memory(std::string_view bytes) : bytes_(bytes) {}

  result<std::string_view> bytes_from(std::uint64_t offset) override {
    if (offset >= bytes_.size()) return std::string_view();
    return bytes_.substr(static_cast<std::size_t>(offset));
  }
  std::unique_ptr<pack_bytes> reader(std::uint64_t end) override {
    return std::make_unique<pack_bytes_in_memory>(bytes_.substr(0, static_cast<std::size_t>(end)));
  }

 private:
  std::string_view bytes_;
};

}  // namespace pull
