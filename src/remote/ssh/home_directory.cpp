/*
 * Finds the user's home directory from environment variables and keeps the first one found for the
 * rest of the process. A reader-writer lock guards it, so callers after the first only take a
 * shared lock.
 */
#include "remote/ssh/home_directory.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/process.hpp"

namespace pull::ssh {

namespace {

std::shared_mutex found_lock;
std::optional<std::string> found;

std::string variable(const char* name) { return platform::environment_variable(name).value_or(""); }

}  // namespace

result<std::string> home_directory() {
  {
    std::shared_lock read(found_lock);
    if (found) return *found;
  }
  std::string home = variable("HOME");
  if (home.empty()) home = variable("USERPROFILE");
  if (home.empty()) {
    const std::string drive = variable("HOMEDRIVE");
    const std::string path = variable("HOMEPATH");
    if (!drive.empty() && !path.empty()) home = drive + path;
  }
  if (home.empty()) return fail("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
  // Two callers may both pass the read check and both search. The first to store wins, and both
  // return the stored value. A failure is never stored, so the next call searches again.
  std::unique_lock write(found_lock);
  if (!found) found = std::move(home);
  return *found;
}

}  // namespace pull::ssh
