// Whether git can trust the stat data of a working copy's index entries:
// what `git ls-files --debug` shows against the files' lstat.
#pragma once

#include <string>
#include <vector>

namespace pull::testing {

// The index entries whose stat data is not what git records from the
// file's lstat now, one line each: "<path>: index <fields>, on disk
// <fields>". Git records the inode change time as ctime and the low 32 bits
// of every number. An entry that records nothing (all zeros), whose file git
// checks by its content, is stale only where the file holds what the entry
// says; a submodule entry that records nothing, as git leaves a changed one,
// is not looked at. With `written_on_windows` the entries are taken as Git
// for Windows writes them: dev, ino, uid and gid 0, times in units of 100
// nanoseconds, a directory's size 0, the creation time as ctime, which is
// not looked at.
std::vector<std::string> entries_with_stale_stat_data(const std::string& work, bool written_on_windows = false);

// Whether `git status` leaves the index file as it is, which it does only
// when it trusts the stat data of every entry: it rewrites the index after
// reading a file to find it unchanged. The index file's modification time
// is first moved two seconds ahead, so that no entry counts as racily clean
// (written in the index file's own second, which git always checks again).
bool git_status_keeps_the_index(const std::string& work);

}  // namespace pull::testing
