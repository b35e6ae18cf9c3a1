#include "pull/tree_paths.hpp"

#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "base/unicode.hpp"
#include "platform/file_system.hpp"
#include "pull/file_modes.hpp"
#include "pull/letter_case.hpp"
#include "pull/pull_errors.hpp"
#include "repository/git_mode.hpp"
#include "repository/tree.hpp"

namespace pull {

namespace {

constexpr bool windows_names = platform::path_separator == '\\';

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(name[i]) != prefix[i]) return false;
  }
  return true;
}

// One of the names as a case-insensitive file system or NTFS reads them:
// any letter case, then nothing but dots and blanks, or a stream suffix
// from a ":" on (".git::$INDEX_ALLOCATION").
bool names_on_windows(std::string_view name, std::initializer_list<std::string_view> folded_names) {
  for (const std::string_view folded : folded_names) {
    if (!starts_with_folded(name, folded)) continue;
    const std::string_view rest = name.substr(folded.size());
    const auto end = rest.find_first_not_of(". ");
    if (end == std::string_view::npos || rest[end] == ':') return true;
  }
  return false;
}

// ".git" in any letter case, with trailing dots or blanks, a stream suffix,
// or as its short name.
bool is_git_directory_name(std::string_view name) { return names_on_windows(name, {".git", "git~1"}); }

bool is_gitmodules_name(std::string_view name) { return names_on_windows(name, {".gitmodules", "gitmod~1"}); }

// The device names that Windows reserves in every directory, also with an
// extension or trailing blanks ("nul.txt", "COM1 ", "conin$.log").
bool is_reserved_device_name(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find_first_of(". "));
  for (const std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (stem.size() == device.size() && starts_with_folded(stem, device)) return true;
  }
  for (const std::string_view device : {"com", "lpt"}) {
    if (stem.size() == 4 && starts_with_folded(stem, device) && stem[3] >= '1' && stem[3] <= '9') return true;
  }
  return false;
}

// What Windows can't hold as a file name: reserved characters, control
// characters, a trailing dot or blank, a device name.
bool is_unwritable_on_windows(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").contains(c)) return true;
  }
  return name.ends_with('.') || name.ends_with(' ') || is_reserved_device_name(name);
}

// A name's length as the system counts it: UTF-16 code units on Windows,
// bytes elsewhere.
std::size_t system_length(std::string_view name) { return windows_names ? utf16_length(name) : name.size(); }

}  // namespace

bool is_safe_tree_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // Checked on every platform: the working tree may lie on a file system
  // that folds letter case or reads NTFS names.
  if (is_git_directory_name(name)) return false;
  if (windows_names && is_unwritable_on_windows(name)) return false;
  return true;
}

bool is_safe_tree_entry(std::string_view name, std::uint32_t mode) {
  if (!is_safe_tree_name(name)) return false;
  // Read as the submodule list, it must be a file of its own.
  return !(mode == git_mode::symbolic_link && is_gitmodules_name(name));
}

status check_tree_listing(std::string_view root, const std::string& directory, std::span<const tree_entry> entries) {
  std::set<std::string_view> names;
  // The root, a separator, the directory and a separator before each name.
  const std::size_t leading = system_length(root) + 1 + (directory.empty() ? 0 : system_length(directory) + 1);
  for (const auto& entry : entries) {
    const auto path = [&] { return directory.empty() ? entry.name : directory + "/" + entry.name; };
    if (!is_safe_tree_entry(entry.name, entry.mode)) return fail(format("invalid path %q in commit tree", {path()}));
    TRY(os_mode_from_git(entry.mode));
    if (!names.insert(entry.name).second) return fail(format("duplicate path %q in commit tree", {path()}));
    const std::size_t length = system_length(entry.name);
    if (length > platform::max_name_length || leading + length > platform::max_path_length) {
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
  link_free_directories none;
  return check_no_link_on_path(files, path, none);
}

void link_free_directories::forget(std::string_view path) {
  if (const auto at = known_.find(path); at != known_.end()) known_.erase(at);
  const std::string below = std::string(path) + "/";
  for (auto at = known_.lower_bound(below); at != known_.end() && at->starts_with(below);) at = known_.erase(at);
}

status check_no_link_on_path(const rooted_file_space& files, std::string_view path, link_free_directories& known) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    const std::string_view leading = path.substr(0, slash);
    if (known.contains(leading)) continue;
    auto st = files.link_stat(leading);
    if (!st) {
      if (st.error().is(errors::not_exist)) return {};
      return fail(st.error());
    }
    if (st->kind == platform::file_kind::symbolic_link) {
      return fail(beyond_symbolic_link(path));
    }
    if (st->kind == platform::file_kind::directory) known.insert(leading);
  }
  return {};
}

}  // namespace pull
