#include "repository/blob_read_ahead.hpp"

#include <algorithm>
#include <utility>

namespace pull {

blob_read_ahead::blob_read_ahead(const object_store& objects, std::vector<object_hash> blobs, unsigned threads)
    : blobs_(std::move(blobs)) {
  if (blobs_.empty()) return;
  slots_.resize(std::min(slots, blobs_.size()));
  for (unsigned i = 0; i < threads; ++i) {
    readers_.emplace_back([this, reader = objects.packed_reader()]() mutable { read_blobs(std::move(reader)); });
  }
}

blob_read_ahead::~blob_read_ahead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  taken_.notify_all();
  for (std::thread& t : readers_) t.join();
}

void blob_read_ahead::read_blobs(object_store objects) {
  std::vector<std::optional<std::string>> read;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The next batch is claimed once its slots are free and the blobs held
    // leave room; the one the writer waits for is always claimed before any
    // later one, so the writer never waits on a full window.
    const auto room = [&] {
      const std::size_t count = std::min(batch, blobs_.size() - next_to_read_);
      return next_to_read_ + count - next_to_take_ <= slots_.size() && held_ <= held_bound;
    };
    while (!stopping_ && next_to_read_ < blobs_.size() && !room()) {
      ++readers_waiting_;
      taken_.wait(lock);
      --readers_waiting_;
    }
    if (stopping_ || next_to_read_ == blobs_.size()) return;
    const std::size_t first = next_to_read_;
    const std::size_t count = std::min(batch, blobs_.size() - first);
    next_to_read_ += count;
    lock.unlock();
    read.clear();
    for (std::size_t i = 0; i < count; ++i) {
      auto content = objects.read_packed_blob_within(blobs_[first + i], largest_read_ahead);
      read.push_back(content ? std::move(*content) : std::nullopt);
    }
    lock.lock();
    for (std::size_t i = 0; i < count; ++i) {
      slot& s = slots_[(first + i) % slots_.size()];
      if (read[i]) held_ += read[i]->size();
      s.content = std::move(read[i]);
      s.done = true;
    }
    if (writer_waiting_) read_.notify_one();
  }
}

std::optional<std::string> blob_read_ahead::next() {
  if (readers_.empty()) return std::nullopt;
  std::unique_lock lock(mutex_);
  if (next_to_take_ >= blobs_.size()) return std::nullopt;
  slot& s = slots_[next_to_take_ % slots_.size()];
  while (!s.done) {
    writer_waiting_ = true;
    read_.wait(lock);
    writer_waiting_ = false;
  }
  std::optional<std::string> content = std::move(s.content);
  s = slot{};
  if (content) held_ -= content->size();
  ++next_to_take_;
  // A waiting reader is woken once a batch has room.
  const bool wake = readers_waiting_ > 0 && next_to_read_ + batch - next_to_take_ <= slots_.size() &&
                    held_ <= held_bound;
  lock.unlock();
  if (wake) taken_.notify_one();
  return content;
}

}  // namespace pull
