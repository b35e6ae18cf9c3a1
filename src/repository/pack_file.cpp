#include "repository/pack_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "repository/delta.hpp"

namespace pull {

namespace {

// Room reserved up front for inflated data; more grows as it is produced.
constexpr std::uint64_t initial_reserve = std::uint64_t(4) << 20;
// What the cache charges for keeping an object besides its content.
constexpr std::size_t cache_slot_cost = 96;

// Inflates the data of the entry at the offset, which must give exactly the
// size its header declares.
result<std::string> inflate_entry(pack_bytes& pack, std::uint64_t offset, const pack_entry_header& header,
                                  inflater& z) {
  std::string out;
  // One byte beyond the size: the inflater finds data that is too long in that room.
  out.reserve(static_cast<std::size_t>(std::min(header.size + 1, initial_reserve)));
  pack_range_data in(pack, offset + header.header_size, std::numeric_limits<std::uint64_t>::max(), header.size + 64);
  TRY(inflate_entry_of_size(in, z, header.size, offset, out));
  return out;
}

}  // namespace

std::size_t delta_base_cache::key_hash::operator()(const key& k) const {
  std::size_t h = 0;
  std::memcpy(&h, k.pack.bytes.data(), sizeof h);
  return h ^ std::hash<std::uint64_t>{}(k.offset);
}

std::size_t delta_base_cache::cost_of(const entry& object) { return object.content->size() + cache_slot_cost; }

std::optional<delta_base_cache::entry> delta_base_cache::find(const object_hash& pack, std::uint64_t offset) {
  const std::lock_guard lock(mutex_);
  const auto found = where_.find(key{pack, offset});
  if (found == where_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

void delta_base_cache::put(const object_hash& pack, std::uint64_t offset, const entry& object) {
  const std::size_t cost = cost_of(object);
  if (cost > budget_ / 4) return;
  const std::lock_guard lock(mutex_);
  const key k{pack, offset};
  if (where_.contains(k)) return;
  order_.emplace_front(k, object);
  where_.emplace(k, order_.begin());
  used_ += cost;
  while (used_ > budget_) {
    used_ -= cost_of(order_.back().second);
    where_.erase(order_.back().first);
    order_.pop_back();
  }
}

pack_reading::pack_reading(std::size_t cache_budget) : bases(std::make_shared<delta_base_cache>(cache_budget)) {}

pack_reading::pack_reading(std::shared_ptr<delta_base_cache> shared_bases) : bases(std::move(shared_bases)) {}

result<pack_entry_header> read_entry_header(pack_bytes& pack, std::uint64_t offset) {
  // An offset that the file system refuses lies outside the file just as one past its end.
  const result<std::string_view> bytes = pack.bytes_at(offset, max_pack_entry_header_size);
  if (!bytes || bytes->empty()) return fail(errors::object_not_found);
  pack_header_bytes source(std::span<const char>(bytes->data(), std::min(bytes->size(), max_pack_entry_header_size)));
  return decode_pack_entry_header(source, offset);
}

result<pack_entry_header> read_entry_header(platform::file& pack, std::uint64_t offset) {
  pack_window window(pack, {max_pack_entry_header_size, max_pack_entry_header_size, 1});
  return read_entry_header(window, offset);
}

result<object> read_pack_object(platform::file& pack, const pack_index& index, std::uint64_t offset) {
  pack_window window(pack);
  pack_reading reading(0);
  return read_pack_object(window, index, offset, reading);
}

result<object> read_pack_object(pack_bytes& pack, const pack_index& index, std::uint64_t offset,
                                pack_reading& reading) {
  const object_hash& pack_name = index.pack_checksum();
  // The entries from the wanted one down to the first that is no delta or
  // whose object is cached.
  struct link {
    std::uint64_t offset;
    pack_entry_header header;
  };
  std::vector<link> chain;
  std::optional<delta_base_cache::entry> cached;
  std::unordered_set<std::uint64_t> visited;
  for (std::uint64_t at = offset;;) {
    if (!visited.insert(at).second) return fail("invalid delta chain: a delta is its own base");
    if ((cached = reading.bases->find(pack_name, at))) break;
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

  auto inflate_link = [&](const link& l) { return inflate_entry(pack, l.offset, l.header, reading.z); };
  object result{object_type::blob, {}};
  std::size_t deltas = chain.size();
  if (cached) {
    result.type = cached->type;
    result.content = *cached->content;
  } else {
    // A lone object that is no delta is read and not kept.
    const link& bottom = chain.back();
    result.type = bottom.header.type;
    TRY_ASSIGN(result.content, inflate_link(bottom));
    --deltas;
    if (deltas > 0) {
      reading.bases->put(pack_name, bottom.offset,
                        {result.type, std::make_shared<const std::string>(result.content)});
    }
  }
  for (std::size_t i = deltas; i-- > 0;) {
    TRY_ASSIGN(const std::string delta, inflate_link(chain[i]));
    TRY_ASSIGN(result.content, apply_delta(result.content, delta));
    // A blob asked for is not kept: blobs are read about once each, while a
    // tree or commit read is often the base of the next one.
    if (i == 0 && result.type == object_type::blob) break;
    reading.bases->put(pack_name, chain[i].offset, {result.type, std::make_shared<const std::string>(result.content)});
  }
  return result;
}

status write_pack_entry_content(pack_bytes& pack, std::uint64_t offset, const pack_entry_header& header,
                                pack_reading& reading, byte_writer& sink) {
  pack_range_data in(pack, offset + header.header_size, std::numeric_limits<std::uint64_t>::max(), header.size + 64);
  const inflated_piece_sink to_sink = [&](std::string_view piece) { return sink.write(piece); };
  reading.piece.clear();
  return inflate_entry_of_size(in, reading.z, header.size, offset, reading.piece, &to_sink);
}

result<std::optional<delta_sizes>> read_delta_sizes(pack_bytes& pack, std::uint64_t offset,
                                                    const pack_entry_header& header, pack_reading& reading) {
  // Two numbers of at most ten bytes each open the delta.
  constexpr std::uint64_t wanted = 20;
  TRY(inflate_pack_entry(pack, offset + header.header_size, std::numeric_limits<std::uint64_t>::max(),
                         std::min(wanted, header.size), 0, reading.z, reading.piece));
  return declared_delta_sizes(reading.piece);
}

}  // namespace pull
