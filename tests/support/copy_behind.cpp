/*
 * Builds a clone one commit behind its upstream, with the state a fast-forward pull gives. It also
 * hands out fresh copies of that clone, so each run of the tool starts from the same files.
 */
#include "support/copy_behind.hpp"

#include <filesystem>

namespace pull::testing {

working_copy_state make_copy_one_commit_behind(const temp_dir& dir, const std::string& first,
                                               const std::string& second) {
  const std::string up = dir / "up";
  git(dir.path(), {"init", "-q", "-b", "master", "up"});
  const auto commit = [&](const std::string& command, const std::string& message) {
    shell(up, command);
    git(up, {"add", "-A"});
    git(up, {"commit", "-q", "-m", message});
  };
  commit(first, "first");
  git(dir.path(), {"clone", "-q", "up", "template"});
  commit(second, "second");
  git(dir.path(), {"clone", "-q", "template", "expected"});
  // "expected" was cloned from "template", which still stands at the first commit, so its origin
  // is pointed at "up" before the pull can reach the second.
  git(dir / "expected", {"remote", "set-url", "origin", up});
  git(dir / "expected", {"pull", "-q", "--ff-only"});
  git(dir / "template", {"remote", "set-url", "origin", "file://" + up});
  return state_of(dir / "expected");
}

std::string fresh_copy_of_template(const temp_dir& dir, const std::string& name) {
  // Removing first means a name used before again gets an untouched copy of "template".
  std::filesystem::remove_all(dir / name);
  shell(dir.path(), "cp -a template " + name);
  return dir / name;
}

}  // namespace pull::testing
