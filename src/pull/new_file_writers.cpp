#include "pull/new_file_writers.hpp"

#include <algorithm>
#include <utility>

#include "repository/file_io.hpp"

namespace pull {

new_file_writers::new_file_writers(const rooted_file_space& files, const object_store& objects, std::vector<job> jobs,
                                   unsigned threads)
    : files_(files), jobs_(std::move(jobs)), slots_(std::min(window, jobs_.size())) {
  if (jobs_.empty()) return;
  for (unsigned i = 0; i < threads; ++i) {
    writers_.emplace_back([this, reader = objects.packed_reader()]() mutable { write_files(std::move(reader)); });
  }
}

new_file_writers::~new_file_writers() { (void)stop(); }

new_file_writers::outcome new_file_writers::write_file(object_store& objects, const job& j) const {
  outcome out;
  if (j.left) return out;
  // A blob read for a file that can't be made here is dropped, not held
  // until the caller comes to it: the caller reads it again.
  auto content = objects.read_packed_blob_within(j.hash, largest_blob);
  if (!content || !*content) return out;
  auto path = files_.full_path(j.path);
  if (!path) return out;
  auto opened = platform::open_file(*path, platform::open_write | platform::open_create | platform::open_exclusive,
                                    j.permissions);
  if (!opened) return out;
  platform::file& f = *opened;
  status written = f.write(**content);
  std::optional<result<platform::file_status>> final_status;
  if constexpr (platform::file_status_final_before_close) {
    if (written) final_status.emplace(f.stat());
  }
  written = close_after(f, std::move(written));
  if (written && !final_status) final_status.emplace(files_.link_stat(j.path));
  if (!written || !*final_status) {
    (void)files_.remove(j.path);
    return out;
  }
  out.written = **final_status;
  return out;
}

void new_file_writers::write_files(object_store objects) {
  std::vector<outcome> written;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopping_ && next_to_claim_ >= ready_count_) {
      ++writers_waiting_;
      ready_.wait(lock);
      --writers_waiting_;
    }
    if (stopping_) return;
    const std::size_t first = next_to_claim_;
    const std::size_t count = std::min(batch, ready_count_ - first);
    next_to_claim_ += count;
    lock.unlock();
    written.clear();
    for (std::size_t i = 0; i < count; ++i) written.push_back(write_file(objects, jobs_[first + i]));
    lock.lock();
    for (std::size_t i = 0; i < count; ++i) {
      slot& s = slots_[(first + i) % slots_.size()];
      s.result = std::move(written[i]);
      s.done = true;
    }
    if (taker_waiting_) done_.notify_one();
  }
}

void new_file_writers::make_ready(std::size_t count) {
  if (writers_.empty()) return;
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (count <= ready_count_) return;
    ready_count_ = std::min({count, jobs_.size(), next_to_take_ + slots_.size()});
    wake = writers_waiting_ > 0;
  }
  if (wake) ready_.notify_all();
}

new_file_writers::outcome new_file_writers::take() {
  if (writers_.empty()) return {};
  std::unique_lock lock(mutex_);
  const std::size_t at = next_to_take_++;
  // A job not made ready yet, or not claimed before the writers stopped,
  // is the caller's.
  if (stopping_) return {};
  if (at >= ready_count_) {
    // Never claimed from here on.
    ready_count_ = next_to_claim_ = at + 1;
    return {};
  }
  slot& s = slots_[at % slots_.size()];
  while (!s.done) {
    taker_waiting_ = true;
    done_.wait(lock);
    taker_waiting_ = false;
  }
  outcome out = std::move(s.result);
  s = slot{};
  return out;
}

std::vector<std::string> new_file_writers::stop() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ && writers_.empty()) return {};
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : writers_) t.join();
  writers_.clear();
  std::vector<std::string> left;
  for (std::size_t i = next_to_take_; i < next_to_claim_; ++i) {
    const slot& s = slots_[i % slots_.size()];
    if (s.done && s.result.written) left.emplace_back(jobs_[i].path);
  }
  return left;
}

}  // namespace pull
