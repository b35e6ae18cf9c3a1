// Reading objects out of a stored pack (version 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/inflater.hpp"
#include "base/object_hash.hpp"
#include "base/stream.hpp"
#include "platform/file_system.hpp"
#include "repository/object.hpp"
#include "repository/pack_entry.hpp"
#include "repository/pack_index.hpp"
#include "repository/pack_window.hpp"

namespace pull {

// Bytes of delta bases kept from one read of a stored pack to the next. The
// trees and commits that walks read one after another are mostly small;
// the reset reads blobs in the order of their paths, and the bases of their
// deltas (files of like names and sizes) come back across the whole tree.
inline constexpr std::size_t default_stored_base_cache_budget = std::size_t(48) << 20;

// Objects built while resolving deltas of stored packs, by pack and entry
// offset. The least recently used go first once the objects kept cost more
// than the budget; an object above a quarter of the budget is not kept.
// Threads that read packs may share one: each call takes its lock.
class delta_base_cache {
 public:
  struct entry {
    object_type type;
    std::shared_ptr<const std::string> content;
  };

  explicit delta_base_cache(std::size_t budget) : budget_(budget) {}

  std::optional<entry> find(const object_hash& pack, std::uint64_t offset);
  void put(const object_hash& pack, std::uint64_t offset, const entry& object);

 private:
  struct key {
    object_hash pack;
    std::uint64_t offset;
    bool operator==(const key&) const = default;
  };
  struct key_hash {
    std::size_t operator()(const key& k) const;
  };
  using slot = std::pair<key, entry>;
  static std::size_t cost_of(const entry& object);

  std::mutex mutex_;
  std::size_t budget_;
  std::size_t used_ = 0;
  std::list<slot> order_;  // the most recently used first
  std::unordered_map<key, std::list<slot>::iterator, key_hash> where_;
};

// What the reads of stored packs on one thread share: one inflater and the
// recent delta bases, which other threads may share too. (Each pack's bytes
// come through its own pack_window.)
struct pack_reading {
  explicit pack_reading(std::size_t cache_budget = default_stored_base_cache_budget);
  explicit pack_reading(std::shared_ptr<delta_base_cache> shared_bases);
  inflater z;
  std::string piece;  // inflated bytes on their way to a sink
  std::shared_ptr<delta_base_cache> bases;
};

// Reads the entry header at the offset; the entry types 0 and 5 fail with
// "invalid git object: type \"unknown\"".
result<pack_entry_header> read_entry_header(pack_bytes& pack, std::uint64_t offset);
result<pack_entry_header> read_entry_header(platform::file& pack, std::uint64_t offset);

// The object whose entry starts at the offset, deltas resolved within the
// pack (reference deltas through its index). Reads only the entries it
// needs, each inflated once.
result<object> read_pack_object(platform::file& pack, const pack_index& index, std::uint64_t offset);
// The same, with the inflater and delta bases of `reading`.
result<object> read_pack_object(pack_bytes& pack, const pack_index& index, std::uint64_t offset,
                                pack_reading& reading);

// Inflates the data of an entry that is no delta, whose header was read at
// the offset, into the sink in pieces; it must come to the declared size,
// else entry_size_mismatch().
status write_pack_entry_content(pack_bytes& pack, std::uint64_t offset, const pack_entry_header& header,
                                pack_reading& reading, byte_writer& sink);

// The sizes a delta entry, whose header was read at the offset, declares
// for its base and its result, from the first bytes of its data; none for
// data too short or malformed to tell (whoever applies the delta meets
// that).
result<std::optional<delta_sizes>> read_delta_sizes(pack_bytes& pack, std::uint64_t offset,
                                                    const pack_entry_header& header, pack_reading& reading);

}  // namespace pull
