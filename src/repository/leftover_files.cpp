#include "repository/leftover_files.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "repository/file_io.hpp"

namespace pull {

namespace {

bool is_decimal(std::string_view text) {
  return !text.empty() && text.size() <= 10 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_pack_leftover(std::string_view name) {
  for (std::string_view prefix : {"tmp_pack_", "tmp_idx_"}) {
    if (name.starts_with(prefix) && is_decimal(name.substr(prefix.size()))) return true;
  }
  return false;
}

// The entries of a directory that may be missing, which then has none.
result<std::vector<platform::directory_entry>> entries_of(const rooted_file_space& files, const std::string& name) {
  auto entries = files.read_directory(name);
  if (!entries && entries.error().is(errors::not_exist)) return std::vector<platform::directory_entry>{};
  return entries;
}

status remove_matching(const rooted_file_space& files, const std::string& directory, bool (*matches)(std::string_view),
                       bool recursive) {
  TRY_ASSIGN(const auto entries, entries_of(files, directory));
  for (const platform::directory_entry& e : entries) {
    const std::string path = directory.empty() ? e.name : directory + "/" + e.name;
    if (e.kind == platform::file_kind::directory) {
      if (recursive) TRY(remove_matching(files, path, matches, true));
      continue;
    }
    if (!matches(e.name)) continue;
    if (auto removed = files.remove(path); !removed && !removed.error().is(errors::not_exist)) return removed;
  }
  return {};
}

}  // namespace

status remove_leftover_files(const rooted_file_space& repository_files) {
  TRY(remove_matching(repository_files, "objects/pack", is_pack_leftover, false));
  TRY(remove_matching(repository_files, "", is_replacement_name, false));
  return remove_matching(repository_files, "refs", is_replacement_name, true);
}

}  // namespace pull
