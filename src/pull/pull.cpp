#include "pull/pull.hpp"

#include "pull/merge_reset.hpp"
#include "pull/reset_plan.hpp"
#include "pull/reset_record.hpp"
#include "pull/tree_comparison.hpp"
#include "remote/fetch.hpp"
#include "repository/ancestry.hpp"
#include "repository/commit.hpp"
#include "repository/leftover_files.hpp"
#include "repository/repository_config.hpp"
#include "repository/run_lock.hpp"

namespace pull {

namespace {

fetch_options fetch_settings(const pull_options& options, const std::string& remote_name) {
  fetch_options fetch;
  fetch.remote_name = remote_name;
  fetch.depth = options.depth;
  fetch.force = options.force;
  fetch.insecure_skip_tls = options.insecure_skip_tls;
  fetch.ca_bundle = options.ca_bundle;
  return fetch;
}

// The commit HEAD names, none when its branch has no commit yet.
result<std::optional<object_hash>> head_commit(repository& repo) {
  auto head = repo.references().resolve_reference("HEAD");
  if (head) return std::optional<object_hash>(head->hash);
  if (head.error().is(errors::reference_not_found)) return std::optional<object_hash>();
  return fail(head.error());
}

// Finishes the reset that `record` describes, which a run stopped part
// way. False, with the record removed, where the reset no longer applies:
// HEAD names another branch, or the branch moved elsewhere since.
result<bool> finish_reset(repository& repo, working_tree& tree, const reset_record& record) {
  const auto no_longer_applies = [&]() -> result<bool> {
    TRY(remove_reset_record(repo.files()));
    return false;
  };
  TRY_ASSIGN(const std::string branch, head_branch(repo.references()));
  if (branch != record.branch) return no_longer_applies();
  TRY_ASSIGN(const std::optional<object_hash> at, head_commit(repo));
  if (at != record.from && at != record.to) return no_longer_applies();
  TRY_ASSIGN(reset_plan plan, plan_finishing_reset(repo, tree, record.from, record.to));
  TRY(merge_reset(repo, tree, std::move(plan)));
  return true;
}

}  // namespace

status pull(repository& repo, const working_tree& given, const pull_options& options) {
  working_tree tree = given;
  // One run at a time writes the repository; what a killed one left is
  // removed, and a reset it left part way is finished first.
  TRY_ASSIGN(const run_lock lock, run_lock::take(repo.files()));
  TRY(remove_leftover_files(repo.files()));
  TRY_ASSIGN(const std::optional<reset_record> stopped, read_reset_record(repo.files()));
  if (stopped) {
    TRY_ASSIGN(const bool finished, finish_reset(repo, tree, *stopped));
    if (finished) return {};
  }

  const std::string remote_name = options.remote_name.empty() ? "origin" : options.remote_name;
  const std::string reference_name = options.reference_name.empty() ? "HEAD" : options.reference_name;

  TRY_ASSIGN(const remote_config remote, find_remote(repo.files(), remote_name));
  TRY_ASSIGN(const fetch_outcome fetched, fetch(repo, remote, fetch_settings(options, remote_name)));
  TRY_ASSIGN(const reference remote_head, fetched.remote.resolve(reference_name));
  const object_hash& remote_commit = remote_head.hash;

  TRY_ASSIGN(const std::optional<object_hash> local_commit, head_commit(repo));

  if (local_commit) {
    // A shallow history ends at the commits of the shallow list.
    const std::vector<object_hash> boundary = repo.references().read_shallow().hashes;
    const std::set<object_hash> shallow(boundary.begin(), boundary.end());
    TRY_ASSIGN(const bool holds_remote, is_fast_forward(repo.objects(), remote_commit, *local_commit, shallow));
    if (!fetched.updated && holds_remote) return fail(errors::already_up_to_date);
    TRY_ASSIGN(const bool forward, is_fast_forward(repo.objects(), *local_commit, remote_commit, shallow));
    if (!forward) return fail("non-fast-forward update");
  } else {
    TRY(read_commit(repo.objects(), remote_commit));
  }

  // Everything that could refuse the reset, the unstaged-changes test among
  // it, is tested before anything moves.
  TRY_ASSIGN(reset_plan plan, plan_reset(repo, tree, local_commit, remote_commit));
  return merge_reset(repo, tree, std::move(plan));
}

}  // namespace pull
