// Writing files that did not exist, each from its blob, on several threads
// ahead of a caller that takes the outcomes in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/object_hash.hpp"
#include "base/ordered_work.hpp"
#include "platform/file_system.hpp"
#include "repository/object_store.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

class new_file_writers {
 public:
  // Blobs above this size are left to the caller, which streams them.
  static constexpr std::uint64_t largest_blob = std::uint64_t(1) << 20;
  // Jobs a writer claims at a time: threads wake each other once a batch,
  // not once a file.
  static constexpr std::size_t batch = 16;
  // Jobs made ready and not yet taken, at most.
  static constexpr std::size_t window = 512;

  struct job {
    // Valid until the job's outcome is taken.
    std::string_view path;
    object_hash hash;
    std::uint32_t permissions = 0;
    // Left to the caller from the start.
    bool left = false;
  };
  // A job's outcome: the status of the file written, or none where the job
  // was left to the caller (a blob no loaded pack holds or too large, a
  // path where something stands, any failure).
  struct outcome {
    std::optional<platform::file_status> written;
  };

  // The jobs, in the order the caller takes them; none starts before
  // make_ready lets it. Up to `threads` writers (fewer where threads can't
  // be started; with none every job is left to the caller) each read
  // through their own packed_reader of `objects`, whose pack indexes must
  // be loaded. A writer creates only a file that does not exist, in a
  // directory that does; a file it fails to finish it removes.
  new_file_writers(const rooted_file_space& files, const object_store& objects, std::vector<job> jobs,
                   unsigned threads);
  new_file_writers(const new_file_writers&) = delete;
  new_file_writers& operator=(const new_file_writers&) = delete;

  std::size_t size() const { return jobs_.size(); }
  job& at(std::size_t i) { return jobs_[i]; }
  // Lets the writers start the jobs before `count`, each once it is less
  // than `window` past the next to take.
  void make_ready(std::size_t count) { writes_.make_ready(count); }
  // Waits for the next job in order and gives its outcome.
  outcome take() { return outcome{writes_.take()}; }
  // Stops the writers, waits for them, and gives the paths of the files
  // written for jobs not taken, in job order.
  std::vector<std::string> stop();

 private:
  std::optional<platform::file_status> write_file(object_store& objects, const job& j) const;

  const rooted_file_space& files_;
  std::vector<job> jobs_;
  // Last: its writers stop before the jobs go.
  ordered_work<platform::file_status> writes_;
};

}  // namespace pull
