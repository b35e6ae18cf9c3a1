#include "repository/pack_file.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/inflater.hpp"
#include "repository/delta.hpp"

namespace pull {

namespace {

// Compressed bytes read from the pack at a time.
constexpr std::size_t chunk_size = 64 * 1024;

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

// Inflates the entry's zlib stream at the offset, which must give exactly `size` bytes.
result<std::string> inflate_entry(platform::file& pack, std::uint64_t offset, std::uint64_t size, inflater& z,
                                  std::vector<char>& buffer) {
  // One byte of room beyond the declared size shows a stream that is too long.
  TRY_ASSIGN(std::string out, inflate_pack_entry(pack, offset, std::numeric_limits<std::uint64_t>::max(), size + 1,
                                                 size, z, buffer));
  if (out.size() != size) return fail("invalid object size");
  return out;
}

}  // namespace

result<pack_entry_header> read_entry_header(platform::file& pack, std::uint64_t offset) {
  std::array<char, max_pack_entry_header_size> bytes;
  // An offset that the file system refuses lies outside the file just as one past its end.
  const result<std::size_t> read = read_fully(pack, bytes, offset);
  if (!read || *read == 0) return fail(errors::object_not_found);
  pack_header_bytes source(std::span<const char>(bytes.data(), *read));
  return decode_pack_entry_header(source, offset);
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
