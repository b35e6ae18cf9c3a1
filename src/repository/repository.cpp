/*
 * Opens a repository from a path and exposes its parts. If the path holds a ".git" directory, or a
 * ".git" file that names one, the result is a working copy rooted at the path. If there is no
 * ".git" entry, the path itself is taken as the repository directory. That directory must exist
 * and its "HEAD" must be readable before a repository object is returned. The object then builds
 * its reference and object stores over a file space rooted at that directory.
 */
#include "repository/repository.hpp"

#include "base/format.hpp"
#include "base/unicode.hpp"
#include "platform/file_system.hpp"
#include "platform/read_to_end.hpp"
#include "repository/file_io.hpp"

namespace pull {

namespace {

constexpr std::string_view gitdir_prefix = "gitdir: ";

error repository_does_not_exist() { return error("repository does not exist"); }

// The repository directory that a ".git" file names.
result<std::string> read_git_file(const std::string& path, const std::string& containing_directory) {
  TRY_ASSIGN(platform::file f, platform::open_file(path, platform::open_read, 0));
  auto content = platform::read_to_end(f);
  result<std::string> named = content ? parse_git_file(*content, containing_directory) : fail(content.error());
  // The close happens on every path after a successful open, with the parse outcome passed along.
  // Any failure reported through it is returned through TRY instead of the parsed name.
  TRY(close_after(f, status_of(named)));
  return named;
}

}  // namespace

result<std::string> parse_git_file(std::string_view content, std::string_view containing_directory) {
  if (!content.starts_with(gitdir_prefix)) return fail(format(".git file has no %s prefix", {gitdir_prefix}));
  content.remove_prefix(gitdir_prefix.size());
  // Only the first line counts. When there is no newline, find gives npos and substr keeps the
  // whole rest. For "gitdir: ../m/.git\n" in "/w", the kept text is "../m/.git", which is joined
  // to "/w".
  content = trim_space(content.substr(0, content.find('\n')));
  if (platform::is_absolute_path(content)) return std::string(content);
  return platform::join_path(containing_directory, content);
}

repository::repository(std::string directory, std::optional<std::string> worktree_directory)
    : files_(std::move(directory)), worktree_directory_(std::move(worktree_directory)), references_(files_), objects_(files_) {}

result<working_tree> repository::working_tree() {
  if (!worktree_directory_) return fail("worktree not available in a bare repository");
  return pull::working_tree{files_, rooted_file_space(*worktree_directory_), {}};
}

result<repository> open_repository(std::string_view path, const open_options& options) {
  if (options.detect_dot_git || options.enable_dot_git_common_dir) {
    return fail("open: searching parent directories and common directories is not supported");
  }
  TRY_ASSIGN(const std::string absolute, platform::absolute_path(path));
  // A missing path is let through here. The ".git" stat then also finds nothing, the path is taken
  // as the repository directory, and the stat below reports "repository does not exist".
  if (auto st = platform::stat_path(absolute); !st && !st.error().is(errors::not_exist)) return fail(st.error());

  const std::string dot_git = platform::join_path(absolute, ".git");
  std::string directory;
  std::optional<std::string> worktree;
  auto dot_git_status = platform::stat_path(dot_git);
  if (dot_git_status) {
    worktree = absolute;
    if (dot_git_status->kind == platform::file_kind::directory) {
      directory = dot_git;
    } else {
      TRY_ASSIGN(directory, read_git_file(dot_git, absolute));
    }
  } else if (dot_git_status.error().is(errors::not_exist)) {
    directory = absolute;
  } else {
    return fail(dot_git_status.error());
  }

  if (auto st = platform::stat_path(directory); !st) {
    if (st.error().is(errors::not_exist)) return fail(repository_does_not_exist());
    return fail(st.error());
  }

  repository repo(directory, std::move(worktree));
  // A directory whose HEAD is missing gives the same message as a missing directory. Any other
  // read failure is passed on.
  if (auto head = repo.references().read_reference("HEAD"); !head) {
    if (head.error().is(errors::reference_not_found)) return fail(repository_does_not_exist());
    return fail(head.error());
  }
  return repo;
}

}  // namespace pull
