/*
 * pack_progress hands the writer's progress to readers under a mutex and condition variable: the
 * writer calls wrote with its running total and complete at the end, and readers block in
 * wait_past. bytes_from caps its sequential window at what has been written; reader gives another
 * thread its own window up to a fixed end.
 */
#include "repository/growing_pack_file.hpp"

#include "base/format.hpp"

namespace pull {

void pack_progress::wrote(std::uint64_t total) {
  {
    const std::lock_guard lock(mutex_);
    written_ = total;
  }
  changed_.notify_one();
}

void pack_progress::complete() {
  {
    const std::lock_guard lock(mutex_);
    complete_ = true;
  }
  changed_.notify_one();
}

std::uint64_t pack_progress::wait_past(std::uint64_t position) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return written_ > position || complete_; });
  return written_;
}

result<std::string_view> growing_pack_file::bytes_from(std::uint64_t offset) {
  const std::uint64_t written = progress_.wait_past(offset);
  // This happens only once the writer has completed without reaching the offset: the empty view
  // marks the end of the data.
  if (written <= offset) return std::string_view();
  window_.set_limit(written);
  TRY_ASSIGN(const std::string_view bytes, window_.bytes_at(offset));
  if (bytes.empty()) return fail(format("read %s: the file ends before the bytes written", {file_.path()}));
  return bytes;
}

std::unique_ptr<pack_bytes> growing_pack_file::reader(std::uint64_t end) {
  auto window = std::make_unique<pack_window>(file_, scattered_reads);
  window->set_limit(end);
  return window;
}

}  // namespace pull
