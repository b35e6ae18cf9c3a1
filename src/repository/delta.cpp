#include "repository/delta.hpp"

#include <algorithm>
#include <cstdint>

namespace pull {

namespace {

// Room reserved up front for a result; a longer one grows as it is built.
constexpr std::size_t initial_reserve = std::size_t(4) << 20;

error invalid_delta() { return error("invalid delta"); }

// Walks the delta's bytes; every read fails with "invalid delta" past the end.
class delta_reader {
 public:
  explicit delta_reader(std::string_view delta) : delta_(delta) {}

  bool at_end() const { return position_ == delta_.size(); }
  std::size_t left() const { return delta_.size() - position_; }

  result<std::uint8_t> byte() {
    if (at_end()) return fail(invalid_delta());
    return static_cast<std::uint8_t>(delta_[position_++]);
  }

  // A little-endian base-128 number: 7 bits a byte, bit 7 set on all but the last.
  result<std::uint64_t> length() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      TRY_ASSIGN(const std::uint8_t b, byte());
      if (shift > 63 || (shift > 0 && (std::uint64_t(b & 0x7f) >> (64 - shift)) != 0)) return fail(invalid_delta());
      value |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return value;
    }
  }

  // The little-endian number made of the bytes that `present` flags, in
  // order from bit 0; bytes not flagged are zero.
  result<std::uint32_t> flagged(unsigned present, unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (!(present >> i & 1)) continue;
      TRY_ASSIGN(const std::uint8_t b, byte());
      value |= std::uint32_t(b) << (8 * i);
    }
    return value;
  }

  std::string_view take(std::size_t size) {
    const std::string_view bytes = delta_.substr(position_, size);
    position_ += size;
    return bytes;
  }

 private:
  std::string_view delta_;
  std::size_t position_ = 0;
};

}  // namespace

result<std::string> apply_delta(std::string_view base, std::string_view delta) {
  std::string out;
  TRY(apply_delta(base, delta, out));
  return out;
}

std::optional<delta_sizes> declared_delta_sizes(std::string_view delta) {
  delta_reader in(delta);
  const auto base = in.length();
  if (!base) return std::nullopt;
  const auto built = in.length();
  if (!built) return std::nullopt;
  return delta_sizes{*base, *built};
}

status apply_delta(std::string_view base, std::string_view delta, std::string& out) {
  out.clear();
  if (delta.size() < 4) return fail(invalid_delta());
  delta_reader in(delta);
  TRY_ASSIGN(const std::uint64_t base_length, in.length());
  if (base_length != base.size()) return fail(invalid_delta());
  TRY_ASSIGN(const std::uint64_t result_length, in.length());
  if (result_length > max_object_size) return fail(invalid_delta());

  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(result_length, initial_reserve)));
  while (out.size() < result_length) {
    const std::uint64_t wanted = result_length - out.size();
    TRY_ASSIGN(const std::uint8_t command, in.byte());
    if (command & 0x80) {
      TRY_ASSIGN(const std::uint64_t offset, in.flagged(command & 0x0f, 4));
      TRY_ASSIGN(std::uint64_t size, in.flagged(command >> 4 & 0x07, 3));
      if (size == 0) size = 0x10000;
      if (size > wanted || offset + size > base.size()) return fail(invalid_delta());
      out.append(base.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)));
    } else if (command != 0) {
      if (command > wanted || command > in.left()) return fail(invalid_delta());
      out.append(in.take(command));
    } else {
      return fail("wrong delta command");
    }
  }
  // git refuses a delta with instructions left once its result is complete.
  if (!in.at_end()) return fail(invalid_delta());
  return {};
}

}  // namespace pull
