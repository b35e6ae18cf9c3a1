// A repository opened at a path: its directory, its storage and, for a
// working copy, its working-tree directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "repository/object_store.hpp"
#include "repository/reference_store.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

struct open_options {
  // Look for the repository in parent directories too.
  bool detect_dot_git = false;
  // Use the directory that a "commondir" file names.
  bool enable_dot_git_common_dir = false;
};

// A working copy's two directories. The repository directory is held as a
// file space of its own, for reading; whatever changes the repository takes
// the repository itself.
struct working_tree {
  rooted_file_space repository_files;
  rooted_file_space files;
  std::vector<std::string> excludes;
};

class repository {
 public:
  repository(std::string directory, std::optional<std::string> worktree_directory);

  // The repository directory, an absolute path.
  const std::string& directory() const { return files_.root(); }
  const std::optional<std::string>& worktree_directory() const { return worktree_directory_; }
  const rooted_file_space& files() const { return files_; }
  const reference_store& references() const { return references_; }
  // The object store, whose loaded pack indexes live as long as the repository.
  object_store& objects() { return objects_; }

  // The working tree, or "worktree not available in a bare repository".
  result<pull::working_tree> working_tree();

 private:
  rooted_file_space files_;
  std::optional<std::string> worktree_directory_;
  reference_store references_;
  object_store objects_;
};

// Opens the repository at the path itself (parent directories are not
// searched): a working copy with a ".git" directory or a ".git" file that
// begins "gitdir: ", or a repository directory. Reads "HEAD" and nothing
// else; writes nothing.
result<repository> open_repository(std::string_view path, const open_options& options);

// The repository directory that the content of a working copy's ".git" file
// names: the rest of its first line after "gitdir: ", white space trimmed at
// both ends, as it stands when absolute, else joined to the directory that
// holds the file and cleaned. Content that does not begin with "gitdir: "
// fails with ".git file has no gitdir:  prefix".
result<std::string> parse_git_file(std::string_view content, std::string_view containing_directory);

}  // namespace pull
