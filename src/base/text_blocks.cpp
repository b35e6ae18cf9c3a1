/*
 * Keeps copies of texts in large blocks: keep appends each text to the current block or opens a
 * new one, drop_before frees the blocks at the front, and clear frees them all.
 */
#include "base/text_blocks.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace pull {

const char* text_blocks::keep(std::string_view text) {
  if (text.size() > left_) {
    // A text larger than block_size gets a block of exactly its own size.
    const std::size_t size = std::max(block_size, text.size());
    blocks_.push_back(block{std::make_unique_for_overwrite<char[]>(size), size});
    next_ = blocks_.back().bytes.get();
    left_ = size;
  }
  char* kept = next_;
  if (!text.empty()) std::memcpy(kept, text.data(), text.size());
  next_ += text.size();
  left_ -= text.size();
  return kept;
}

void text_blocks::drop_before(const char* text) {
  const std::less<const char*> before;
  while (blocks_.size() > 1) {
    const char* start = blocks_.front().bytes.get();
    // Stops at the block that holds the text; std::less orders pointers that lie in different
    // blocks, and the last block is always kept.
    if (!before(text, start) && before(text, start + blocks_.front().size)) return;
    blocks_.pop_front();
  }
}

void text_blocks::clear() {
  blocks_.clear();
  next_ = nullptr;
  left_ = 0;
}

}  // namespace pull
