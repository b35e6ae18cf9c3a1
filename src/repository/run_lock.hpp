// One run at a time per repository: the lock file "pull.lock" in the
// repository directory, held by the system's byte-range lock for as long as
// the run writes. The system ends that lock with the process, so a file left
// by a run that was killed holds none and is simply taken over.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/file_system.hpp"
#include "platform/interruption.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

class run_lock {
 public:
  // Takes the lock without waiting; "another pull is running in this
  // repository (%s is locked)" while another run holds it.
  static result<run_lock> take(const rooted_file_space& repository_files);

  run_lock(run_lock&&) noexcept = default;
  run_lock& operator=(run_lock&&) noexcept = default;
  // Removes the file, then ends the lock.
  ~run_lock();

 private:
  explicit run_lock(platform::file file)
      : file_(std::move(file)), removal_(std::make_unique<platform::removal_on_interruption>(file_.path())) {}
  platform::file file_;
  // A run ended at once (an interruption, memory the heap can't give)
  // removes the file too.
  std::unique_ptr<platform::removal_on_interruption> removal_;
};

}  // namespace pull
