#include "pull/write_access.hpp"

#include <set>
#include <string>

#include "platform/file_system.hpp"
#include "repository/git_mode.hpp"

namespace pull {

namespace {

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The directories checked once each, by their names below a root.
class directory_checks {
 public:
  explicit directory_checks(const rooted_file_space& files) : files_(files) {}

  // The directory, or where it is missing the nearest one above it that
  // exists (where the missing ones will be made).
  status check(std::string_view directory) {
    for (std::string_view at = directory;; at = parent_of(at)) {
      if (!checked_.insert(std::string(at)).second) return {};
      auto st = files_.link_stat(at);
      if (st && st->kind == platform::file_kind::directory) {
        TRY_ASSIGN(const std::string path, files_.full_path(at));
        return platform::check_directory_writable(path);
      }
      // Missing, or something else in the way, which the change itself then
      // meets: go up.
      if (at.empty()) return {};
    }
  }

  status check_removable(std::string_view name) {
    TRY_ASSIGN(const std::string path, files_.full_path(name));
    return platform::check_file_removable(path);
  }

 private:
  const rooted_file_space& files_;
  std::set<std::string, std::less<>> checked_;
};

}  // namespace

status check_write_access(const repository& repo, const working_tree& tree, const change_list& file_changes,
                          std::string_view branch) {
  directory_checks repository_directories(repo.files());
  TRY(repository_directories.check(""));
  TRY(repository_directories.check(parent_of(branch)));
  TRY(repository_directories.check_removable("index"));
  TRY(repository_directories.check_removable(branch));
  directory_checks tree_directories(tree.files);
  for (const change& c : file_changes) {
    TRY(tree_directories.check(parent_of(c.path)));
    // A submodule's directory stays where the commit drops it.
    const bool replaced = c.kind != change_kind::added && c.from->mode != git_mode::submodule;
    if (replaced) TRY(tree_directories.check_removable(c.path));
  }
  return {};
}

}  // namespace pull
