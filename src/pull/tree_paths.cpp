#include "pull/tree_paths.hpp"

#include <set>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "platform/file_system.hpp"
#include "pull/file_modes.hpp"
#include "pull/letter_case.hpp"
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

status check_tree_listing(std::string_view root, const std::string& directory, std::span<const tree_entry> entries) {
  std::set<std::string_view> names;
  // The root, a separator, the directory and a separator before each name.
  const std::size_t leading = root.size() + 1 + (directory.empty() ? 0 : directory.size() + 1);
  for (const auto& entry : entries) {
    const auto path = [&] { return directory.empty() ? entry.name : directory + "/" + entry.name; };
    if (!is_safe_tree_name(entry.name)) return fail(format("invalid path %q in commit tree", {path()}));
    TRY(os_mode_from_git(entry.mode));
    if (!names.insert(entry.name).second) return fail(format("duplicate path %q in commit tree", {path()}));
    if (entry.name.size() > platform::max_name_length || leading + entry.name.size() > platform::max_path_length) {
      return fail(format("path %q in commit tree is too long", {path()}));
    }
  }
  // On a file system that ignores letter case, two such names would be
  // written onto one file.
  if (platform::file_names_ignore_case) TRY(check_letter_case_listing(directory, entries));
  return {};
}

status validate_tree_paths(object_store& objects, const object_hash& root_tree, std::string_view root) {
  std::vector<std::pair<object_hash, std::string>> pending{{root_tree, ""}};
  while (!pending.empty()) {
    auto [hash, prefix] = std::move(pending.back());
    pending.pop_back();
    TRY_ASSIGN(const auto entries, read_tree(objects, hash));
    TRY(check_tree_listing(root, prefix, entries));
    for (const auto& entry : entries) {
      if (entry.mode == git_mode::directory) {
        pending.emplace_back(entry.hash, prefix.empty() ? entry.name : prefix + "/" + entry.name);
      }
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
