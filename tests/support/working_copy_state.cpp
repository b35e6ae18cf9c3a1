/*
 * Captures a working copy for comparison: every path outside .git with its lstat mode and content
 * or link target, plus git's index listing, HEAD and porcelain status. PrintTo gives gtest a short
 * form of that state for failure messages. run_files_left walks .git for temporary pack and index
 * files, the lock, and dot-files with ".tmp" in their names.
 */
#include "support/working_copy_state.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace pull::testing {

namespace fs = std::filesystem;

working_copy_state state_of(const std::string& working_copy) {
  working_copy_state state;
  for (auto it = fs::recursive_directory_iterator(working_copy); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = fs::relative(it->path(), working_copy).string();
    if (path == ".git") {
      // disable_recursion_pending stops the walk from descending into .git, and continue leaves
      // .git itself out of files.
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << path;
    // st_mode holds both the kind and the permission bits, so a change in either shows as a
    // different number.
    std::string what = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) what += " " + read_file(it->path().string());
    if (S_ISLNK(st.st_mode)) what += " " + fs::read_symlink(it->path()).string();
    // A directory is recorded by its mode alone, a regular file by its mode and bytes, and a link
    // by its mode and target.
    state.files[path] = what;
  }
  state.index = git(working_copy, {"ls-files", "--stage"});
  state.head = trim(git(working_copy, {"rev-parse", "HEAD"}));
  state.status = git(working_copy, {"status", "--porcelain", "--untracked-files=all"});
  return state;
}

void PrintTo(const working_copy_state& state, std::ostream* out) {
  *out << "HEAD " << state.head << ", " << state.files.size() << " paths, status:\n" << state.status;
  // Each content is cut to 40 characters to keep the failure message short.
  for (const auto& [path, what] : state.files) *out << "  " << path << ": " << what.substr(0, 40) << "\n";
}

std::vector<std::string> run_files_left(const std::string& working_copy) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(working_copy + "/.git"); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("tmp_pack_") || name.starts_with("tmp_idx_") || name == "pull.lock" ||
        (name.starts_with(".") && name.find(".tmp") != std::string::npos)) {
      found.push_back(fs::relative(it->path(), working_copy).string());
    }
  }
  return found;
}

}  // namespace pull::testing
