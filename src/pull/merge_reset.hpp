// Bringing HEAD's branch, the index and the working tree to a commit.
#pragma once

#include <optional>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/repository.hpp"

namespace pull {

// Refuses, before anything is written, a reset to `new_commit` that would
// lose data: a staged change that neither the commit HEAD named before
// (`old_commit`, none for an unborn branch) nor the new commit holds, or an
// untracked, unignored file that the new commit would overwrite or replace
// ("worktree contains staged changes", "untracked file would be
// overwritten: %s"). Also refuses a commit whose tree holds a path that must
// never be written.
status check_reset_is_safe(working_tree& tree, const std::optional<object_hash>& old_commit,
                           const object_hash& new_commit);

// Refuses unstaged changes, points HEAD's branch (or a detached HEAD) at the
// commit, makes the index of `repo` the commit's tree and brings the working
// tree to that index.
status merge_reset(repository& repo, working_tree& tree, const object_hash& commit);

// The one write of HEAD: points the branch HEAD names (which may not exist
// yet), or a detached HEAD itself, at the commit, after check_head_target.
status set_head_commit(const reference_store& references, const object_hash& commit);

// Checks that HEAD, when symbolic, names a branch, without writing.
status check_head_target(const reference_store& references);

}  // namespace pull
