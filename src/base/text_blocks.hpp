// Copies of many short texts, kept one after another in large blocks that
// never move: a kept text stays where it is until its block is dropped, and
// keeping one costs no allocation of its own.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>

namespace pull {

class text_blocks {
 public:
  // The address of a copy of the text (without a terminating NUL).
  const char* keep(std::string_view text);
  // Drops the blocks before the one holding the kept, non-empty text at
  // `text`: for texts given up in the order they were kept.
  void drop_before(const char* text);
  void clear();

 private:
  struct block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  static constexpr std::size_t block_size = 65536;

  std::deque<block> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace pull
