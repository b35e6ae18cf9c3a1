// A working copy as a user and git see it, for comparing the end of a pull
// with the end of `git pull --ff-only`.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace pull::testing {

// Every path but ".git" with its kind, permissions and content (a link's
// target), the index entries as `git ls-files --stage` lists them, HEAD and
// `git status --porcelain`.
struct working_copy_state {
  std::map<std::string, std::string> files;
  std::string index;
  std::string head;
  std::string status;
  bool operator==(const working_copy_state&) const = default;
};

working_copy_state state_of(const std::string& working_copy);
void PrintTo(const working_copy_state& state, std::ostream* out);

// The files below ".git" that a run of the tool makes for the time of a
// write only, and its lock file, relative to the working copy.
std::vector<std::string> run_files_left(const std::string& working_copy);

}  // namespace pull::testing
