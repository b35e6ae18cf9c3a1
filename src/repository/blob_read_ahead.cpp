/*
 * Starts reader threads that fetch the listed blobs from packs ahead of the writer. Each thread
 * gets its own packed reader, and a read that fails or exceeds largest_read_ahead yields nothing,
 * which leaves that blob to the writer.
 */
#include "repository/blob_read_ahead.hpp"

#include <utility>

namespace pull {

blob_read_ahead::blob_read_ahead(const object_store& objects, std::vector<object_hash> blobs, unsigned threads)
    : blobs_(std::move(blobs)),
      reads_(blobs_.size(), {.batch = batch, .window = slots, .held = held_bound},
             [](const std::string& content) { return content.size(); }) {
  reads_.start("blob reader", threads, [&] {
    return [this, reader = objects.packed_reader()](std::size_t i) mutable -> std::optional<std::string> {
      auto content = reader.read_packed_blob_within(blobs_[i], largest_read_ahead);
      return content ? std::move(*content) : std::nullopt;
    };
  });
  reads_.make_ready(blobs_.size());
}

}  // namespace pull
