// Reading the blobs a writer will want, in its order, on further threads
// ahead of it, within a bound on the memory they hold.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/object_hash.hpp"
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

  // Starts `threads` readers (none for 0) on the blobs, each with its own
  // packed_reader of `objects`, whose pack indexes must be loaded.
  blob_read_ahead(const object_store& objects, std::vector<object_hash> blobs, unsigned threads);
  blob_read_ahead(const blob_read_ahead&) = delete;
  blob_read_ahead& operator=(const blob_read_ahead&) = delete;
  // Stops the readers and waits for them.
  ~blob_read_ahead();

  // The content of the next blob of the list, in order; none where the
  // writer must read it itself: a blob no loaded pack holds or too large,
  // one whose read failed (the writer's own read meets the failure), and
  // every one when no reader runs.
  std::optional<std::string> next();

 private:
  struct slot {
    bool done = false;
    std::optional<std::string> content;
  };
  void read_blobs(object_store objects);

  const std::vector<object_hash> blobs_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  std::condition_variable taken_;
  std::condition_variable read_;
  std::size_t next_to_read_ = 0;
  std::size_t next_to_take_ = 0;
  std::size_t held_ = 0;
  // Readers waiting for room, and whether the writer waits for a blob.
  unsigned readers_waiting_ = 0;
  bool writer_waiting_ = false;
  bool stopping_ = false;
  std::vector<std::thread> readers_;
};

}  // namespace pull
