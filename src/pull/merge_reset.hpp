// Bringing HEAD's branch, the index and the working tree to a commit.
#pragma once

#include <optional>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "pull/reset_plan.hpp"
#include "repository/repository.hpp"

namespace pull {

// Carries out a reset that plan_reset (or plan_finishing_reset) found safe:
// points HEAD's branch (or a detached HEAD) at the commit, makes the index
// of `repo` the commit's tree and brings the working tree to that index.
// Only what the operating system reports (a full disk, a permission) can
// still fail it midway, and a kill or an interruption can stop it: the
// record of the reset (reset_record.hpp), written before its first change
// and removed after its last, then tells the next run to finish it. An
// interruption (platform/interruption.hpp) stops it between two changes
// with "interrupted: run pull again to finish updating the working copy",
// or, before its first change, with "interrupted".
// `reading_threads` read the blobs to write ahead of the thread that takes
// the changes in order, and where every change adds a path they write the
// new files too (by default a few, by processor count; 0 for none): the
// working tree, the index and the failure reported are the same whatever
// their number.
status merge_reset(repository& repo, working_tree& tree, reset_plan plan,
                   std::optional<unsigned> reading_threads = std::nullopt);

// The name of the reference a reset moves: the branch HEAD names, or "HEAD"
// itself when detached, after check_head_target.
result<std::string> head_branch(const reference_store& references);

// The one write of HEAD: points the branch HEAD names (which may not exist
// yet), or a detached HEAD itself, at the commit, after check_head_target.
status set_head_commit(const reference_store& references, const object_hash& commit);

// Checks that HEAD, when symbolic, names a branch, without writing.
status check_head_target(const reference_store& references);

}  // namespace pull
