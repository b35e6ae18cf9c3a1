/*
 * Copies a file's stat data into index entries in git's 32-bit form, and refreshes the entries
 * whose listed working-tree file still has the entry's hash and mode.
 */
#include "pull/file_data.hpp"

#include "repository/git_mode.hpp"

namespace pull {

namespace {

// Whole seconds rounded down, so that a time before 1970 keeps its
// nanoseconds positive; the seconds' low 32 bits, as git keeps them.
index_time index_time_of(std::int64_t nanoseconds) {
  constexpr std::int64_t second = 1000000000;
  std::int64_t seconds = nanoseconds / second;
  // Division truncates toward zero: -1500000000 ns gives -1 s and rest -500000000, which the step
  // below turns into -2 s and 500000000.
  std::int64_t rest = nanoseconds % second;
  if (rest < 0) {
    --seconds;
    rest += second;
  }
  // The casts keep only the low 32 bits of the seconds.
  return index_time{static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(rest)};
}

}  // namespace

void set_file_data(index_entry& entry, const platform::file_status& status) {
  entry.ctime = index_time_of(status.change_time);
  entry.mtime = index_time_of(status.modification_time);
  entry.dev = static_cast<std::uint32_t>(status.device);
  entry.ino = static_cast<std::uint32_t>(status.inode);
  entry.uid = status.user;
  entry.gid = status.group;
  entry.size = static_cast<std::uint32_t>(status.size);
}

void refresh_file_data(index_record& index, const working_tree_side& files) {
  for (index_entry& entry : index.entries) {
    // Conflict stages and submodules are skipped, so only stage-0 files and links are looked up.
    if (entry.stage != 0 || entry.mode == git_mode::submodule) continue;
    const auto listed = files.file_at(entry.name);
    // Only an exact key match refreshes the entry, so a changed file keeps its old stat data.
    if (listed && listed->key == change_entry{entry.hash, entry.mode}) set_file_data(entry, listed->status);
  }
}

}  // namespace pull
