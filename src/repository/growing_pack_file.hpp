// A pack file that another thread is still writing, read as it grows: the
// writer tells how far it has written, and the reader never reads past that.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.hpp"
#include "platform/file_system.hpp"
#include "repository/arriving_pack.hpp"
#include "repository/pack_window.hpp"

namespace pull {

// How far the writing thread has written the file.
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

// The file, read through its own handle `file`, as `progress` says it grows.
class growing_pack_file final : public arriving_pack {
 public:
  growing_pack_file(platform::file& file, pack_progress& progress)
      : file_(file), progress_(progress), window_(file, sequential_reads) {}

  result<std::string_view> bytes_from(std::uint64_t offset) override;
  std::unique_ptr<pack_bytes> reader(std::uint64_t end) override;

 private:
  platform::file& file_;
  pack_progress& progress_;
  pack_window window_;
};

}  // namespace pull
