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

result<std::string> inflate_pack_entry(platform::file& pack, std::uint64_t begin, std::uint64_t end, std::uint64_t room,
                                       std::uint64_t expected_size, inflater& z, std::vector<char>& buffer) {
  z.reset();
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(expected_size, initial_reserve)));
  // A small object's stream is read in one piece of about its own size.
  std::uint64_t chunk = expected_size == 0 ? buffer.size() : std::min<std::uint64_t>(buffer.size(), expected_size + 64);
  while (!z.finished()) {
    const auto wanted = static_cast<std::size_t>(std::min(chunk, end - begin));
    TRY_ASSIGN(const std::size_t n, pack.read_at(std::span(buffer.data(), wanted), begin));
    const std::size_t before = out.size();
    TRY_ASSIGN(const std::size_t used, z.inflate(std::string_view(buffer.data(), n), out, room - out.size()));
    if (out.size() >= room) return out;
    if (!z.finished() && used == 0 && out.size() == before) return fail("corrupt pack entry");
    begin += used;
    chunk = buffer.size();
  }
  return out;
}

}  // namespace pull
