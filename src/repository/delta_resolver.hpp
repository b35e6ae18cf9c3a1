// Naming the deltas of a pack that was read in order (a received pack), on
// several threads:
//  - Each thread takes whole trees of deltas (an object that is no delta
//    and the deltas built on it, directly or through others) and walks them
//    depth first.
//  - The bases kept for the deltas still to come are bounded by a byte
//    budget for all threads together, beyond which a thread keeps only the
//    base it works on; a base dropped is built again from the nearest one
//    kept, or from its tree's root read again.
//  - Large objects (above large_object_size, or a delta whose base and
//    result together are) are built by one thread at a time, so that beyond
//    the budget the threads together hold one large base and result at most.
//  - A reference delta's base is an entry before it of that name: the first
//    object that is no delta when there is one, else a delta (any of them
//    builds the same object).
//  - The outcome does not depend on the threads: the names are the same,
//    and of a bad pack the failure reported is that of the first entry in
//    pack order that can't be named, as resolving the deltas one by one in
//    pack order would meet it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/object.hpp"
#include "repository/object_links.hpp"
#include "repository/pack_bytes.hpp"

namespace pull {

// Bytes of inflated objects kept for resolving deltas.
inline constexpr std::size_t default_delta_cache_budget = std::size_t(96) << 20;
// The most threads that resolve deltas.
inline constexpr std::size_t max_delta_threads = 4;
// An object above this size, or a delta whose base and result together
// are, is built by one thread at a time.
inline constexpr std::uint64_t large_object_size = std::uint64_t(4) << 20;

// The threads that resolve deltas when the caller does not say: one per
// processor, at most max_delta_threads.
std::size_t default_delta_threads();

inline constexpr std::uint32_t no_base_entry = 0xffffffffu;

// What the reading of a pack in order keeps of one entry: enough to find
// and read it again.
struct parsed_entry {
  std::uint64_t offset = 0;  // of its first header byte
  // The object's name once known; until then, for a reference delta, the name of its base.
  object_hash hash;
  std::uint32_t crc32 = 0;
  std::uint32_t base = no_base_entry;  // a delta's base entry, once known
  object_type type = object_type::blob;  // the entry type of the pack format
  std::uint8_t header_size = 0;        // header bytes, the base's distance or name included
  bool large = false;                  // an object that is no delta, above large_object_size
};

struct delta_resolution {
  // Where the entries' data ends (each entry's data ends where the next one begins).
  std::uint64_t data_end = 0;
  // Opens a reader of the pack's bytes for one thread.
  std::function<std::unique_ptr<pack_bytes>()> open_reader;
  std::size_t cache_budget = default_delta_cache_budget;
  // The record the objects built go into, when one is made.
  object_links* links = nullptr;
  // Threads to use; with 0, up to default_delta_threads(), fewer for a pack
  // of few deltas. Fewer still where threads can't be started.
  std::size_t threads = 0;
};

// Names every delta of the entries, which are in pack order, the names of
// the objects that are no delta already set. A delta whose base is not an
// earlier entry fails with "reference delta not found"; a delta that can't
// be applied, or data above max_object_size ("object too large"), as it
// fails.
status resolve_deltas(std::vector<parsed_entry>& entries, const delta_resolution& how);

}  // namespace pull
