/*
 * Writes new files from their blobs on worker threads through an ordered work queue, each worker
 * reading through its own packed reader. The constructor starts the workers; each job runs
 * write_file, whose status or nothing reaches the caller through take; stop ends the workers and
 * lists the files written for jobs never taken.
 */
#include "pull/new_file_writers.hpp"

#include <utility>

#include "repository/file_io.hpp"

namespace pull {

new_file_writers::new_file_writers(const rooted_file_space& files, const object_store& objects, std::vector<job> jobs,
                                   unsigned threads)
    : files_(files), jobs_(std::move(jobs)), writes_(jobs_.size(), {.batch = batch, .window = window}) {
  writes_.start("file writer", threads, [&] {
    // The reader is copied into each worker's callable, and mutable lets it change as it reads.
    return [this, reader = objects.packed_reader()](std::size_t i) mutable { return write_file(reader, jobs_[i]); };
  });
}

std::optional<platform::file_status> new_file_writers::write_file(object_store& objects, const job& j) const {
  if (j.left) return std::nullopt;
  // A blob read for a file that can't be made here is dropped, not held
  // until the caller comes to it: the caller reads it again.
  auto content = objects.read_packed_blob_within(j.hash, largest_blob);
  if (!content || !*content) return std::nullopt;
  auto path = files_.full_path(j.path);
  if (!path) return std::nullopt;
  auto opened = platform::open_file(*path, platform::open_write | platform::open_create | platform::open_exclusive,
                                    j.permissions);
  if (!opened) return std::nullopt;
  platform::file& f = *opened;
  status written = f.write(**content);
  std::optional<result<platform::file_status>> final_status;
  // Where status is final before close, it comes from the open file; otherwise it comes from the
  // path once closed.
  if constexpr (platform::file_status_final_before_close) {
    if (written) final_status.emplace(f.stat());
  }
  written = close_after(f, std::move(written));
  if (written && !final_status) final_status.emplace(files_.link_stat(j.path));
  // A failed write or status removes the just-created file, ignoring that removal's own failure,
  // and leaves the job to the caller.
  if (!written || !*final_status) {
    (void)files_.remove(j.path);
    return std::nullopt;
  }
  return **final_status;
}

std::vector<std::string> new_file_writers::stop() {
  std::vector<std::string> left;
  // Each entry stop returns is a job whose file was written but whose outcome was not taken.
  for (const auto& [i, written] : writes_.stop()) left.emplace_back(jobs_[i].path);
  return left;
}

}  // namespace pull
