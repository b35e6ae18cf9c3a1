#include "repository/pack_file.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/format.hpp"
#include "base/inflater.hpp"
#include "repository/delta.hpp"

namespace pull {

namespace {

// The longest header accepted: a size of up to 9 bytes followed by a base
// hash (20 bytes) or a base distance (up to 9 bytes).
constexpr std::size_t header_room = 32;
// Compressed bytes read from the pack at a time.
constexpr std::size_t chunk_size = 64 * 1024;
// Room reserved up front for inflated data; more grows as it is produced.
constexpr std::size_t initial_reserve = std::size_t(4) << 20;

error unexpected_eof() { return error(errors::unexpected_eof); }

// Fills the buffer from the offset as far as the file goes.
result<std::size_t> read_fully(platform::file& pack, std::span<char> buffer, std::uint64_t offset) {
  std::size_t have = 0;
  while (have < buffer.size()) {
    TRY_ASSIGN(const std::size_t n, pack.read_at(buffer.subspan(have), offset + have));
    if (n == 0) break;
    have += n;
  }
  return have;
}

// Inflates the zlib stream at the offset, which must give exactly `size` bytes.
result<std::string> inflate_entry(platform::file& pack, std::uint64_t offset, std::uint64_t size, inflater& z,
                                  std::vector<char>& buffer) {
  z.reset();
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, initial_reserve)));
  // A small object's stream is read in one piece of about its own size.
  std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size + 64));
  while (!z.finished()) {
    TRY_ASSIGN(const std::size_t n, pack.read_at(std::span(buffer.data(), chunk), offset));
    const std::size_t produced_before = out.size();
    // One byte of room beyond the declared size shows a stream that is too long.
    TRY_ASSIGN(const std::size_t used, z.inflate(std::string_view(buffer.data(), n), out, size + 1 - out.size()));
    if (out.size() > size) return fail("invalid object size");
    if (!z.finished() && used == 0 && out.size() == produced_before) return fail("corrupt pack entry");
    offset += used;
    chunk = buffer.size();
  }
  if (out.size() != size) return fail("invalid object size");
  return out;
}

}  // namespace

result<pack_entry_header> read_entry_header(platform::file& pack, std::uint64_t offset) {
  std::array<char, header_room> bytes;
  // An offset that the file system refuses lies outside the file just as one past its end.
  const result<std::size_t> read = read_fully(pack, bytes, offset);
  if (!read || *read == 0) return fail(errors::object_not_found);
  const std::size_t have = *read;
  std::size_t position = 0;
  auto next = [&]() -> result<std::uint8_t> {
    if (position == have) return fail(unexpected_eof());
    return static_cast<std::uint8_t>(bytes[position++]);
  };

  std::uint8_t b = static_cast<std::uint8_t>(bytes[position++]);
  const unsigned type = b >> 4 & 0x07;
  std::uint64_t size = b & 0x0f;
  for (unsigned shift = 4; b & 0x80; shift += 7) {
    if (shift > 53) return fail("invalid pack entry header");
    TRY_ASSIGN(b, next());
    size |= std::uint64_t(b & 0x7f) << shift;
  }
  if (type == 0 || type == 5) return fail(format("invalid git object: type %q", {"unknown"}));
  if (size > max_object_size) return fail("object too large");

  pack_entry_header header{static_cast<object_type>(type), size, 0, 0, {}};
  if (header.type == object_type::ofs_delta) {
    TRY_ASSIGN(b, next());
    std::uint64_t distance = b & 0x7f;
    while (b & 0x80) {
      if (distance >= std::uint64_t(1) << 56) return fail("invalid delta base offset");
      TRY_ASSIGN(b, next());
      distance = (distance + 1) << 7 | (b & 0x7f);
    }
    if (distance == 0 || distance >= offset) return fail("invalid delta base offset");
    header.base_offset = offset - distance;
  } else if (header.type == object_type::ref_delta) {
    if (have - position < object_hash::size) return fail(unexpected_eof());
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), object_hash::size, header.base_hash.bytes.begin());
    position += object_hash::size;
  }
  header.header_size = position;
  return header;
}

result<object> read_pack_object(platform::file& pack, const pack_index& index, std::uint64_t offset) {
  // The entries from the wanted one down to the first that is no delta.
  struct link {
    std::uint64_t offset;
    pack_entry_header header;
  };
  std::vector<link> chain;
  std::unordered_set<std::uint64_t> visited;
  for (std::uint64_t at = offset;;) {
    if (!visited.insert(at).second) return fail("invalid delta chain: a delta is its own base");
    TRY_ASSIGN(const pack_entry_header header, read_entry_header(pack, at));
    chain.push_back({at, header});
    if (header.type == object_type::ofs_delta) {
      at = header.base_offset;
    } else if (header.type == object_type::ref_delta) {
      TRY_ASSIGN(at, index.offset_of(header.base_hash));
    } else {
      break;
    }
  }

  inflater z;
  std::vector<char> buffer(chunk_size);
  auto inflate_link = [&](const link& l) {
    return inflate_entry(pack, l.offset + l.header.header_size, l.header.size, z, buffer);
  };
  object result{chain.back().header.type, {}};
  TRY_ASSIGN(result.content, inflate_link(chain.back()));
  for (auto l = chain.rbegin() + 1; l != chain.rend(); ++l) {
    TRY_ASSIGN(const std::string delta, inflate_link(*l));
    TRY_ASSIGN(result.content, apply_delta(result.content, delta));
  }
  return result;
}

}  // namespace pull
