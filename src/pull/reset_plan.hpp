// What a merge reset will do, found out before it writes anything.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "platform/file_system.hpp"
#include "pull/change_list.hpp"
#include "pull/tree_comparison.hpp"
#include "repository/index_file.hpp"
#include "repository/repository.hpp"

namespace pull {

struct reset_plan {
  object_hash commit;
  // The commit HEAD named before the reset; none for a branch without one.
  std::optional<object_hash> old_commit;
  // The index as read, before the reset; the entries whose files the
  // reading found as they record them hold the files' status as read.
  index_record index;
  // From the index to the commit's tree: what the index step does.
  change_list index_changes;
  // From the working tree to the new index: what the working-tree step
  // does, in its order, on every tracked path whether or not an ignore rule
  // matches it; none where they are the index changes themselves (see
  // working_tree_changes).
  std::optional<change_list> file_changes;
  // The paths the index held before the reset.
  std::set<std::string> tracked_before;
  // The untracked files that already hold what the commit adds at their
  // paths, with their link status as listed: their entries record it.
  std::map<std::string, platform::file_status, std::less<>> lying_files;
  // Where a stopped reset is finished: the directories its removals had
  // emptied but it had not removed yet, removed at the end of the
  // working-tree step where they are still empty.
  std::vector<std::string> emptied_directories;

  const change_list& working_tree_changes() const { return file_changes ? *file_changes : index_changes; }
};

// Reads the index of `repo`, the working tree (once), the commit and its trees (each
// once) and refuses, with nothing written, every reset whose steps the
// reading tells would fail or lose data:
//  - "unsupported version": an index that can't be written back (version 3
//    or 4, intent-to-add or skip-worktree entries);
//  - "worktree contains unmerged entries": entries of a merge stage;
//  - "worktree contains unstaged changes";
//  - "invalid HEAD target should be a branch, found %s";
//  - "object not found" for the commit; "directory not found" for a tree;
//    the faults of check_tree_listing in any tree of the commit;
//  - "worktree contains staged changes": an index entry, or a staged
//    deletion, that neither `old_commit` (none for an unborn branch) nor the
//    commit holds;
//  - "untracked file would be overwritten: %s": an untracked file, ignored
//    or not, that the commit would overwrite with other content, replace by
//    a directory, or that stands in a directory the commit replaces by a
//    file;
//  - "path %q is beyond a symbolic link": a path to write below a link that
//    stays;
//  - "file not found": a blob to write that the store lacks;
//  - "submodule not found": a changed submodule that ".gitmodules" names
//    neither by path nor by name.
result<reset_plan> plan_reset(repository& repo, working_tree& tree, const std::optional<object_hash>& old_commit,
                              const object_hash& new_commit);

// The plan that finishes a reset from `old_commit` to `new_commit` that was
// stopped part way (a kill, a full disk): whatever of the index and the
// working tree it had brought to the commit, and whatever it had not. Every
// difference of the working tree from the commit must be the reset's own
// work left undone: a file as the old commit or the new one has it, or a
// file missing; every index entry one of the two commits holds. Anything
// else changed after the reset stopped and fails, with nothing written,
// with "the interrupted pull can't be finished: %q has changed since it
// stopped; ...". The reset's other refusals are those of plan_reset.
result<reset_plan> plan_finishing_reset(repository& repo, working_tree& tree,
                                        const std::optional<object_hash>& old_commit, const object_hash& new_commit);

}  // namespace pull
