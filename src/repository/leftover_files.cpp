/*
 * Clears temporary files from the pack directory, the top of the repository directory and the
 * whole refs tree. remove_matching lists a directory and removes each non-directory entry whose
 * name the predicate accepts, descending into subdirectories only when asked.
 */
#include "repository/leftover_files.hpp"

#include <string>
#include <string_view>

#include "repository/file_io.hpp"
#include "repository/temporary_pack.hpp"

namespace pull {

namespace {

// The entries of a directory that may be missing, which then has none.
result<std::vector<platform::directory_entry>> entries_of(const rooted_file_space& files, const std::string& name) {
  auto entries = files.read_directory(name);
  // A missing directory has nothing to remove, so it gives an empty listing instead of a failure.
  if (!entries && entries.error().is(errors::not_exist)) return std::vector<platform::directory_entry>{};
  return entries;
}

status remove_matching(const rooted_file_space& files, const std::string& directory, bool (*matches)(std::string_view),
                       bool recursive) {
  TRY_ASSIGN(const auto entries, entries_of(files, directory));
  for (const platform::directory_entry& e : entries) {
    // The top directory is named by the empty string, so its entries keep their bare names.
    const std::string path = directory.empty() ? e.name : directory + "/" + e.name;
    if (e.kind == platform::file_kind::directory) {
      if (recursive) TRY(remove_matching(files, path, matches, true));
      continue;
    }
    if (!matches(e.name)) continue;
    // A file already gone counts as removed; any other failure stops the walk at once.
    if (auto removed = files.remove(path); !removed && !removed.error().is(errors::not_exist)) return removed;
  }
  return {};
}

}  // namespace

status remove_leftover_files(const rooted_file_space& repository_files) {
  TRY(remove_matching(repository_files, "objects/pack", is_temporary_pack_file, false));
  TRY(remove_matching(repository_files, "", is_replacement_name, false));
  return remove_matching(repository_files, "refs", is_replacement_name, true);
}

}  // namespace pull
