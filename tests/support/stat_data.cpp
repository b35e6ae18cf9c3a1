/*
 * Compares the stat data that `git ls-files --stage --debug` prints for each index entry with
 * fields rebuilt from a fresh lstat of the file, and checks whether `git status` leaves the index
 * file untouched. entries_with_stale_stat_data reads git's output in blocks of one stage line and
 * five field lines, and rebuilds the expected block through recorded_from and time_field. Entries
 * whose stat data is all zeros are set aside and settled afterwards by `git diff-files`.
 * git_status_keeps_the_index moves the index file's modification time ahead before running status,
 * then compares the index's bytes, inode and that time.
 */
#include "support/stat_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "support/test_support.hpp"

namespace pull::testing {

namespace {

// `precision` in nanoseconds: Windows keeps times in units of 100.
std::string time_field(const char* name, const struct timespec& t, long precision = 1) {
  // Seconds and nanoseconds pass through unsigned, keeping the low 32 bits as git does. The
  // nanoseconds are rounded down to a multiple of precision, so with 100, 123456789 becomes
  // 123456700.
  return std::string("  ") + name + ": " + std::to_string(static_cast<unsigned>(t.tv_sec)) + ":" +
         std::to_string(static_cast<unsigned>(t.tv_nsec / precision * precision));
}

// The lines `git ls-files --debug` shows for an entry recording the file,
// without the flags.
std::string recorded_from(const struct stat& st, bool on_windows, const std::string& recorded_ctime) {
  // Passing through unsigned keeps only the low 32 bits of any field, so a 64-bit inode or size
  // prints as git's truncated value.
  const auto low = [](auto n) { return std::to_string(static_cast<unsigned>(n)); };
  // For Windows the recorded ctime line is copied in as it stands, so it can never make an entry
  // differ.
  std::string lines = on_windows ? recorded_ctime : time_field("ctime", st.st_ctim);
  lines += "\n" + time_field("mtime", st.st_mtim, on_windows ? 100 : 1) + "\n";
  // The tab between each pair matches git's own layout, so the whole block can be compared as one
  // string.
  lines += "  dev: " + (on_windows ? "0" : low(st.st_dev)) + "\tino: " + (on_windows ? "0" : low(st.st_ino)) + "\n";
  lines += "  uid: " + (on_windows ? "0" : low(st.st_uid)) + "\tgid: " + (on_windows ? "0" : low(st.st_gid)) + "\n";
  // Windows gives a directory (a submodule's) no size.
  lines += "  size: " + (on_windows && S_ISDIR(st.st_mode) ? "0" : low(st.st_size));
  return lines;
}

}  // namespace

std::vector<std::string> entries_with_stale_stat_data(const std::string& work, bool written_on_windows) {
  std::istringstream out(git(work, {"-c", "core.quotePath=false", "ls-files", "--stage", "--debug"}));
  std::vector<std::string> stale;
  std::set<std::string> unrecorded;
  std::string line;
  while (std::getline(out, line)) {
    // The path follows the first tab. core.quotePath=false keeps names with non-ASCII bytes
    // unquoted, so the path can be joined to work as it is.
    const std::string path = line.substr(line.find('\t') + 1);
    // Mode 160000 is a gitlink, the mode of a submodule entry.
    const bool submodule = line.starts_with("160000 ");
    std::string recorded, field;
    for (int i = 0; i < 5 && std::getline(out, field); ++i) {
      // The fifth line holds the size and then, after a tab, the flags; only the size part is
      // kept, to match what recorded_from builds.
      if (i == 4) field = field.substr(0, field.find('\t'));  // the flags
      recorded += (i > 0 ? "\n" : "") + field;
    }
    // All-zero stat data records nothing, so it is not compared here. The path is noted and judged
    // later by content, except for a submodule.
    if (recorded == "  ctime: 0:0\n  mtime: 0:0\n  dev: 0\tino: 0\n  uid: 0\tgid: 0\n  size: 0") {
      if (!submodule) unrecorded.insert(path);
      continue;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is compared by its own fields, which is
    // what the entry records.
    if (::lstat((work + "/" + path).c_str(), &st) != 0) {
      stale.push_back(path + ": missing on disk");
      continue;
    }
    // The first recorded line, the ctime, is passed on for the Windows case, where recorded_from
    // reuses it unchanged.
    const std::string expected = recorded_from(st, written_on_windows, recorded.substr(0, recorded.find('\n')));
    if (recorded != expected) stale.push_back(path + ": index\n" + recorded + "\non disk\n" + expected);
  }
  // An entry that records nothing is right only for a file that is not
  // what the entry says (git compares the content of such an entry).
  if (!unrecorded.empty()) {
    // `git diff-files --name-only` lists paths whose file differs from its entry. Those paths are
    // erased, and what remains is a file that matches its entry although the entry records
    // nothing.
    std::istringstream differing(git(work, {"-c", "core.quotePath=false", "diff-files", "--name-only"}));
    while (std::getline(differing, line)) unrecorded.erase(line);
    for (const std::string& path : unrecorded) stale.push_back(path + ": records nothing, the file is as it says");
  }
  return stale;
}

bool git_status_keeps_the_index(const std::string& work) {
  const std::string index = work + "/.git/index";
  struct stat before {};
  if (::stat(index.c_str(), &before) != 0) throw std::runtime_error("stat " + index);
  // UTIME_OMIT leaves the access time alone. The new modification time is the old one plus two
  // seconds, with the nanoseconds kept.
  struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  times[1].tv_sec += 2;
  if (::utimensat(AT_FDCWD, index.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + index);
  // The bytes are taken after the time change, so the comparison below covers only what status
  // does.
  const std::string bytes = read_file(index);
  git(work, {"status", "--porcelain"});
  struct stat after {};
  if (::stat(index.c_str(), &after) != 0) throw std::runtime_error("stat " + index);
  // The index counts as kept only when its bytes, its inode and the modification time set above
  // are all unchanged. Replacing the file by a rename would show as a new inode, and rewriting it
  // in place would show as a new time.
  return read_file(index) == bytes && after.st_ino == before.st_ino &&
         after.st_mtim.tv_sec == times[1].tv_sec && after.st_mtim.tv_nsec == times[1].tv_nsec;
}

}  // namespace pull::testing
