// Reading the blobs a writer will want, in its order, on further threads
// ahead of it, within a bound on the memory they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/object_hash.hpp"
#include "base/ordered_work.hpp"
#include "repository/object_store.hpp"

namespace pull {

class blob_read_ahead {
 public:
  // Blobs above this size are left to the writer, which streams them. With
  // the bound below, what the readers hold stays within held_bound plus a
  // batch of such blobs for each reader.
  static constexpr std::uint64_t largest_read_ahead = std::uint64_t(256) << 10;
  // Bytes of blobs read and not yet taken, beyond which no further read starts.
  static constexpr std::size_t held_bound = std::size_t(16) << 20;
  // Blobs read and not yet taken, at most.
  static constexpr std::size_t slots = 1024;
  // Blobs a reader claims at a time: threads wake each other once a batch,
  // not once a blob.
  static constexpr std::size_t batch = 32;

  // Starts up to `threads` readers (none for 0; fewer where threads can't
  // be started) on the blobs, each with its own packed_reader of `objects`,
  // whose pack indexes must be loaded.
  blob_read_ahead(const object_store& objects, std::vector<object_hash> blobs, unsigned threads);
  blob_read_ahead(const blob_read_ahead&) = delete;
  blob_read_ahead& operator=(const blob_read_ahead&) = delete;

  // The content of the next blob of the list, in order; none where the
  // writer must read it itself: a blob no loaded pack holds or too large,
  // one whose read failed (the writer's own read meets the failure), and
  // every one when no reader runs.
  std::optional<std::string> next() { return reads_.take(); }

 private:
  const std::vector<object_hash> blobs_;
  // Last: its readers stop before the list goes.
  ordered_work<std::string> reads_;
};

}  // namespace pull
