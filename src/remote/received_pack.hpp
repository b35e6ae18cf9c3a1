// Storing the pack a fetch receives: the stream is copied byte for byte into
// a temporary file in objects/pack while a second thread parses that file as
// it grows, naming every object; at the end the pack index is written, the
// file takes its final name "pack-<checksum>.pack", and the new index joins
// the loaded pack indexes.
//
// What the parser accepts, beyond the pack format itself:
//  - The trailer must be the SHA-1 of every pack byte before it, else the
//    store fails with "pack checksum mismatch" and nothing is renamed or
//    replaced.
//  - Bytes that follow the trailer are copied but then cut off: the stored
//    pack ends with its trailer.
//  - Entries of the types 0 and 5 are refused, with the text the pack reader
//    gives for them: "invalid git object: type \"unknown\"".
//  - A declared entry size, an entry's inflated data or a delta result above
//    max_object_size fails with "object too large"; the object count never
//    sizes an allocation up front.
//  - Deltas are resolved after the last entry, on several threads, each
//    taking whole trees of deltas (an object that is no delta and the deltas
//    built on it, directly or through others) and walking them depth first.
//    The bases kept for the deltas still to come are bounded by a byte
//    budget for all threads together, beyond which a thread keeps only the
//    base it works on; a base dropped is built again from the nearest one
//    kept, or from its tree's root read again from the file.
//    Large objects (above 4 MiB, or a delta whose base and result together
//    are) are built by one thread at a time, so that beyond the budget the
//    threads together hold one large base and result at most.
//  - A reference delta's base is an entry before it of that name: the first
//    object that is no delta when there is one, else a delta (any of them
//    builds the same object).
//  - The outcome does not depend on the threads: the names and records are
//    the same, and of a bad pack the failure reported is that of the first
//    entry in pack order that can't be named, as resolving the deltas one
//    by one in pack order would meet it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "base/stream.hpp"
#include "platform/file_system.hpp"
#include "repository/object_links.hpp"
#include "repository/object_store.hpp"
#include "repository/pack_index.hpp"

namespace pull {

// Bytes of inflated objects kept for resolving deltas.
inline constexpr std::size_t default_delta_cache_budget = std::size_t(96) << 20;
// The most threads that resolve deltas.
inline constexpr std::size_t max_delta_threads = 4;

// The threads that resolve deltas when the caller does not say: one per
// processor, at most max_delta_threads.
std::size_t default_delta_threads();

// How far the receiving thread has written the temporary file.
class pack_progress {
 public:
  // The file now holds `total` bytes.
  void wrote(std::uint64_t total);
  // No more bytes will come.
  void complete();
  // Waits until the file holds more than `position` bytes or no more will
  // come; gives the number of bytes it holds.
  std::uint64_t wait_past(std::uint64_t position);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t written_ = 0;
  bool complete_ = false;
};

struct received_pack {
  object_hash checksum;                // the trailer
  std::vector<object_record> records;  // one per entry, in pack order
  std::uint64_t size = 0;              // bytes up to the end of the trailer
};

// Parses the pack in `pack` from its first byte, reading only what
// `progress` says has been written. With `links`, every object goes into
// that record as it is named. `threads` resolve the deltas; with 0, up to
// default_delta_threads(), fewer for a pack of few deltas. Fewer still
// where threads can't be started.
result<received_pack> parse_received_pack(platform::file& pack, pack_progress& progress,
                                          std::size_t cache_budget = default_delta_cache_budget,
                                          object_links* links = nullptr, std::size_t threads = 0);

// Reads the stream to its end and keeps it as a new pack of the store. A
// stream that fails after the pack's last byte still leaves the pack stored;
// its failure is returned all the same. With `links`, the record of the
// pack's objects and their links is made there.
status store_received_pack(object_store& objects, byte_reader& pack_stream,
                           std::size_t cache_budget = default_delta_cache_budget, object_links* links = nullptr,
                           std::size_t threads = 0);

}  // namespace pull
