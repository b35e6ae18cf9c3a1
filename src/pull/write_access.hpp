// What a reset will need of the file system, checked before its first
// change: that the system lets it make and remove entries where it will.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "pull/change_list.hpp"
#include "repository/repository.hpp"

namespace pull {

// Fails, with the system's error, where the reset could not carry out its
// changes for lack of access known now: the repository directory (the
// record of the reset, the index's new file, a detached HEAD), the
// directory of the branch's loose file, each directory of the working tree
// that a change removes from or writes into (the nearest one that exists
// where it is still to be made), and, where another program may hold a
// file open so that it can't be removed (Windows), each file that a change
// removes or replaces, the index and the branch's file. A full disk can't be
// known before; the reset's record covers it.
status check_write_access(const repository& repo, const working_tree& tree, const change_list& file_changes,
                          std::string_view branch);

}  // namespace pull
