#include "pull/tree_paths.hpp"

#include <set>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "platform/file_system.hpp"
#include "repository/git_mode.hpp"
#include "repository/tree.hpp"

namespace pull {

namespace {

constexpr bool windows_names = platform::path_separator == '\\';

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ".git" as Windows file systems read it: any letter case, trailing dots and
// blanks dropped, or the short name.
bool is_windows_git_name(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string folded;
  for (char c : name) folded.push_back(lower(c));
  return folded == ".git" || folded == "git~1";
}

}  // namespace

bool is_safe_tree_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name == ".git") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  if (windows_names && is_windows_git_name(name)) return false;
  return true;
}

status validate_tree_paths(object_store& objects, const object_hash& root_tree) {
  std::vector<std::pair<object_hash, std::string>> pending{{root_tree, ""}};
  std::set<object_hash> checked;
  while (!pending.empty()) {
    auto [hash, prefix] = std::move(pending.back());
    pending.pop_back();
    if (!checked.insert(hash).second) continue;
    TRY_ASSIGN(const auto entries, read_tree(objects, hash));
    for (const auto& entry : entries) {
      const std::string path = prefix.empty() ? entry.name : prefix + "/" + entry.name;
      if (!is_safe_tree_name(entry.name)) return fail(format("invalid path %q in commit tree", {path}));
      if (entry.mode == git_mode::directory) pending.emplace_back(entry.hash, path);
    }
  }
  return {};
}

status check_no_link_on_path(const rooted_file_space& files, std::string_view path) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    const std::string_view leading = path.substr(0, slash);
    auto st = files.link_stat(leading);
    if (!st) {
      if (st.error().is(errors::not_exist)) return {};
      return fail(st.error());
    }
    if (st->kind == platform::file_kind::symbolic_link) {
      return fail(format("path %q is beyond a symbolic link", {path}));
    }
  }
  return {};
}

}  // namespace pull
