#include "repository/pack_entry.hpp"

#include <algorithm>
#include <string_view>

namespace pull {

namespace {

// Room reserved up front for inflated data; more grows as it is produced.
constexpr std::uint64_t initial_reserve = std::uint64_t(4) << 20;

}  // namespace

result<std::uint8_t> pack_header_bytes::byte() {
  if (bytes_.empty()) return fail(errors::unexpected_eof);
  const auto b = static_cast<std::uint8_t>(bytes_.front());
  bytes_ = bytes_.subspan(1);
  return b;
}

status pack_header_bytes::read(std::span<char> out) {
  if (bytes_.size() < out.size()) return fail(errors::unexpected_eof);
  std::copy_n(bytes_.begin(), out.size(), out.begin());
  bytes_ = bytes_.subspan(out.size());
  return {};
}

result<std::string> inflate_pack_entry(pack_window& pack, std::uint64_t begin, std::uint64_t end, std::uint64_t room,
                                       std::uint64_t expected_size, inflater& z) {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(expected_size, initial_reserve)));
  TRY(inflate_pack_entry(pack, begin, end, room, expected_size, z, out));
  return out;
}

status inflate_pack_entry(pack_window& pack, std::uint64_t begin, std::uint64_t end, std::uint64_t room,
                          std::uint64_t expected_size, inflater& z, std::string& out) {
  z.reset();
  out.clear();
  // The compressed data is rarely much longer than what it inflates to.
  std::uint64_t expected = expected_size == 0 ? end - begin : std::min(end - begin, expected_size + 64);
  while (!z.finished()) {
    TRY_ASSIGN(std::string_view bytes, pack.bytes_at(begin, 1, expected));
    // An empty view tells the inflater that its input has ended.
    bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end - begin)));
    const std::size_t before = out.size();
    TRY_ASSIGN(const std::size_t used, z.inflate(bytes, out, room - out.size()));
    if (out.size() >= room) return {};
    if (!z.finished() && used == 0 && out.size() == before) return fail("corrupt pack entry");
    begin += used;
    expected -= std::min<std::uint64_t>(expected, used);
  }
  return {};
}

}  // namespace pull
