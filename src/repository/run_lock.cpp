#include "repository/run_lock.hpp"

#include "base/format.hpp"

namespace pull {

namespace {

constexpr std::string_view lock_name = "pull.lock";

}  // namespace

result<run_lock> run_lock::take(const rooted_file_space& repository_files) {
  // A holder removes the file before it lets go of it: a run that opened the
  // file just before finds its lock free on a file no longer at the path,
  // and opens the path again.
  constexpr int most_attempts = 100;
  for (int attempt = 0; attempt < most_attempts; ++attempt) {
    TRY_ASSIGN(platform::file f,
               repository_files.open_with_flags(lock_name, platform::open_read_write | platform::open_create, 0666));
    TRY_ASSIGN(const bool locked, f.try_lock());
    if (!locked) return fail(format("another pull is running in this repository (%s is locked)", {f.path()}));
    TRY_ASSIGN(const bool current, f.is_at_path());
    if (current) return run_lock(std::move(f));
    TRY(f.close());
  }
  TRY_ASSIGN(const std::string path, repository_files.full_path(lock_name));
  return fail(format("another pull is running in this repository (%s keeps being replaced)", {path}));
}

run_lock::~run_lock() {
  if (!file_.is_open()) return;
  // Cleanup at the end of the run: a file left behind only costs the next
  // run its opening.
  (void)platform::remove_path(file_.path());
  (void)file_.close();
}

}  // namespace pull
