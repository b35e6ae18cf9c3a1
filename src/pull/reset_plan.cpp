#include "pull/reset_plan.hpp"

#include <algorithm>
#include <utility>

#include "base/format.hpp"
#include "pull/compare_sides.hpp"
#include "pull/file_data.hpp"
#include "pull/index_side.hpp"
#include "pull/tree_side.hpp"
#include "pull/working_tree_side.hpp"
#include "pull/ignored_changes.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"
#include "pull/letter_case.hpp"
#include "pull/merge_reset.hpp"
#include "pull/submodule_status.hpp"
#include "pull/tree_paths.hpp"
#include "repository/commit.hpp"
#include "repository/git_mode.hpp"

namespace pull {

namespace {

constexpr std::size_t tree_cache_bound = std::size_t(1) << 20;

bool below(std::string_view path, std::string_view directory) {
  return path.size() > directory.size() && path.starts_with(directory) && path[directory.size()] == '/';
}

// The leading parts of a path, shortest first: "a", "a/b" for "a/b/c".
std::vector<std::string_view> leading_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    parts.push_back(path.substr(0, slash));
  }
  return parts;
}

// The entries of a map whose keys lie below the directory.
template <typename Map>
bool any_below(const Map& paths, const std::string& directory) {
  const auto next = paths.lower_bound(directory + "/");
  return next != paths.end() && below(next->first, directory);
}

status check_index_writable(const index_record& index) {
  if (index.version != 2) return fail("unsupported version");
  for (const index_entry& e : index.entries) {
    if (e.intent_to_add || e.skip_worktree) return fail("unsupported version");
  }
  for (const index_entry& e : index.entries) {
    if (e.stage != 0) return fail("worktree contains unmerged entries");
  }
  return {};
}

// Every path whose index entry the reset replaces or drops must hold what
// the old commit held there: anything else is staged and would be lost.
// The changes come in path order, which the old tree is walked in.
status check_staged_changes(object_store& objects, tree_reading& reading, const std::optional<object_hash>& old_root,
                            const change_list& index_changes) {
  std::optional<tree_lookup> old_tree;
  if (old_root) old_tree.emplace(objects, reading, *old_root);
  for (const change& c : index_changes) {
    std::optional<change_entry> old;
    if (old_tree) {
      TRY_ASSIGN(old, old_tree->leaf_at(c.path));
    }
    // The index lacks the path: a deletion is staged when the old commit
    // has it.
    const bool staged = c.from ? !old || *old != *c.from : old.has_value();
    if (staged) return fail("worktree contains staged changes");
  }
  return {};
}

// Nothing is written while the reset is planned, so what one path's check
// finds on disk (`known` directories, `missing` paths) holds for the next.
status check_no_link_before_removal(const rooted_file_space& files, const std::string& path,
                                    const std::set<std::string, std::less<>>& removed, link_free_directories& known,
                                    std::set<std::string, std::less<>>& missing) {
  for (const std::string_view leading : leading_parts(path)) {
    // What stands there now goes before anything is written below it.
    if (removed.contains(leading) || missing.contains(leading)) return {};
    if (known.contains(leading)) continue;
    auto st = files.link_stat(leading);
    if (!st) {
      if (!st.error().is(errors::not_exist)) return fail(st.error());
      missing.emplace(leading);
      return {};
    }
    if (st->kind == platform::file_kind::symbolic_link) {
      return fail(format("path %q is beyond a symbolic link", {path}));
    }
    if (st->kind == platform::file_kind::directory) known.insert(leading);
  }
  return {};
}

// A submodule of ".gitmodules" by its path, else by its name.
status find_submodule_by_path_or_name(const std::vector<submodule_record>& records, const std::string& path) {
  for (const submodule_record& r : records) {
    if (r.config.path == path) return {};
  }
  for (const submodule_record& r : records) {
    if (r.config.name == path) return {};
  }
  return fail("submodule not found");
}

class planner {
 public:
  planner(repository& repo, working_tree& tree, const std::optional<object_hash>& old_commit,
          const object_hash& new_commit)
      : repo_(repo), tree_(tree), objects_(repo.objects()), old_commit_(old_commit) {
    plan_.commit = new_commit;
    // Each tree is listed once per comparison, and the old commit's trees
    // on a changed path differ from the new one's: the cache need keep
    // little beyond the trees of the paths at hand.
    reading_.trees.set_bound(tree_cache_bound);
  }

  result<reset_plan> run() {
    // What the fetch freed goes back before the comparisons' nodes are made.
    platform::release_free_memory();
    TRY_ASSIGN(plan_.index, read_index(repo_.files()));
    TRY(check_index_writable(plan_.index));
    for (const index_entry& e : plan_.index.entries) plan_.tracked_before.insert(e.name);
    std::unique_ptr<comparison_side> index_side = make_index_side(plan_.index);

    // The one pass over the working tree: the unstaged-changes test, whose
    // additions are the untracked files.
    TRY_ASSIGN(submodules_, submodule_status(tree_, plan_.index));
    const auto links = link_blobs(plan_.index);
    std::unique_ptr<working_tree_side> files_side = make_working_tree_side(tree_.files, submodules_, links);
    TRY_ASSIGN(std::vector<change> on_disk, compare_sides(*index_side, *files_side));
    // The ignore rules from the listings just made.
    matcher_ = read_ignore_matcher(tree_, [&](std::span<const std::string> directory) {
      return files_side->listing(directory);
    });
    // What git is to record of the files as listed: the entries the listing
    // confirmed take it now, an untracked file where the commit adds the same
    // one when it is known.
    refresh_file_data(plan_.index, *files_side);
    for (const change& c : on_disk) {
      if (c.kind != change_kind::added) continue;
      if (auto listed = files_side->file_at(c.path)) untracked_status_.emplace(c.path, listed->status);
    }
    files_side.reset();
    const std::vector<change> seen = exclude_ignored_changes(matcher_, on_disk);
    if (std::ranges::any_of(seen, [](const change& c) { return c.kind != change_kind::added; })) {
      return fail("worktree contains unstaged changes");
    }
    for (change& c : on_disk) {
      if (c.kind == change_kind::added) untracked_.emplace(c.path, *c.to);
    }
    for (const change& c : seen) visible_untracked_.insert(c.path);

    TRY(check_head_target(repo_.references()));
    TRY_ASSIGN(const commit new_commit, read_commit(objects_, plan_.commit));

    // The commit's trees, each read once and its entries checked.
    reading_.checked_root = tree_.files.root();
    std::unique_ptr<comparison_side> tree_side = make_tree_side(objects_, new_commit.tree, &reading_);
    TRY(compare_sides(*index_side, *tree_side, [this](change&& c) { plan_.index_changes.push_back(c); }));
    // The sides' nodes are not needed from here on.
    tree_side.reset();
    index_side.reset();
    if (reading_.fault) return fail(*reading_.fault);
    reading_.checked_root.reset();
    // The submodule list the commit brings, before anything is written.
    TRY_ASSIGN(const std::shared_ptr<const tree_listing> root, read_tree_once(objects_, reading_, new_commit.tree));
    TRY(validate_gitmodules(objects_, root->entries()));

    std::optional<object_hash> old_root;
    if (old_commit_) {
      TRY_ASSIGN(const commit old, read_commit(objects_, *old_commit_));
      old_root = old.tree;
    }
    TRY(check_staged_changes(objects_, reading_, old_root, plan_.index_changes));
    TRY(check_untracked_files());
    plan_file_changes();
    TRY(check_file_changes());
    return std::move(plan_);
  }

 private:
  // An untracked file that the commit would overwrite with other content, or
  // replace by a directory.
  status check_untracked_files() {
    if (visible_untracked_.empty()) return {};
    for (const change& c : plan_.index_changes) {
      if (c.to) new_leaves_.emplace(c.path, *c.to);
    }
    for (const auto& [path, key] : untracked_) {
      if (!visible_untracked_.contains(path)) continue;
      const auto overwritten = [&] { return fail(format("untracked file would be overwritten: %s", {path})); };
      if (const auto leaf = new_leaves_.find(path); leaf != new_leaves_.end() && leaf->second.hash != key.hash) {
        return overwritten();
      }
      if (any_below(new_leaves_, path)) return overwritten();
    }
    return {};
  }

  // The working-tree step's changes, made from the two comparisons: the
  // index's changes, where an untracked file already holds the commit's
  // entry nothing to do, and where it holds another a modification.
  void plan_file_changes() {
    const auto& index_changes = plan_.index_changes;
    const bool any_lying = !untracked_.empty() && std::ranges::any_of(index_changes, [&](const change& c) {
      return c.kind == change_kind::added && untracked_.contains(c.path);
    });
    if (!any_lying && !platform::file_names_ignore_case) {
      // The index's changes but for those the ignore rules match; no copy
      // where they match none.
      if (!matcher_) return;
      std::vector<bool> ignored(index_changes.size());
      bool any_ignored = false;
      for (std::size_t i = 0; i < index_changes.size(); ++i) {
        ignored[i] = is_ignored_change(*matcher_, index_changes[i]);
        any_ignored = any_ignored || ignored[i];
      }
      if (!any_ignored) return;
      change_list kept;
      for (std::size_t i = 0; i < index_changes.size(); ++i) {
        if (!ignored[i]) kept.push_back(index_changes[i]);
      }
      plan_.file_changes = std::move(kept);
      return;
    }
    std::vector<change> changes;
    for (const change& c : plan_.index_changes) {
      const auto lying = c.kind == change_kind::added ? untracked_.find(c.path) : untracked_.end();
      if (lying == untracked_.end()) {
        changes.push_back(c);
      } else if (!keys_equal(lying->second, *c.to)) {
        changes.push_back(change{c.path, change_kind::modified, lying->second, c.to});
      } else if (const auto listed = untracked_status_.find(c.path); listed != untracked_status_.end()) {
        plan_.lying_files.emplace(c.path, listed->second);
      }
    }
    changes = exclude_ignored_changes(matcher_, std::move(changes));
    // A rename that changes only letter case then removes the old name
    // before it writes the new one, instead of writing onto the old file.
    if (platform::file_names_ignore_case) put_removals_first(changes);
    plan_.file_changes = change_list(changes);
  }

  // What the working-tree step would meet: the blob of every file, the
  // submodule of every changed gitlink, no link above a path written, and
  // nothing left in a directory that becomes a file.
  status check_file_changes() {
    std::set<std::string, std::less<>> removed;
    const change_list& file_changes = plan_.working_tree_changes();
    for (const change& c : file_changes) {
      if (c.kind == change_kind::removed && !(c.from && c.from->mode == git_mode::submodule)) removed.insert(c.path);
    }
    std::optional<std::vector<submodule_record>> records;
    link_free_directories known;
    std::set<std::string, std::less<>> missing;
    for (const change& c : file_changes) {
      if (c.kind == change_kind::removed) continue;
      TRY(check_no_link_before_removal(tree_.files, c.path, removed, known, missing));
      TRY(check_nothing_stays_below(c.path, removed));
      if (c.to->mode != git_mode::submodule) {
        TRY_ASSIGN(const bool held, objects_.contains(c.to->hash));
        if (!held) return fail("file not found");
        continue;
      }
      if (c.kind != change_kind::modified) continue;
      const auto status_hash = submodules_.find(c.path);
      if (status_hash != submodules_.end() && status_hash->second == c.to->hash) continue;
      if (!records) {
        TRY_ASSIGN(records, list_submodules(tree_));
      }
      TRY(find_submodule_by_path_or_name(*records, c.path));
    }
    return {};
  }

  // A directory that the commit replaces by a file, a link or a submodule
  // must hold nothing once the step's removals are done.
  status check_nothing_stays_below(const std::string& path, const std::set<std::string, std::less<>>& removed) const {
    const auto stays = [&](const std::string& left) {
      return fail(format("untracked file would be overwritten: %s", {left}));
    };
    if (const auto it = untracked_.lower_bound(path + "/"); it != untracked_.end() && below(it->first, path)) {
      return stays(it->first);
    }
    for (auto it = plan_.tracked_before.lower_bound(path + "/");
         it != plan_.tracked_before.end() && below(*it, path); ++it) {
      if (!removed.contains(*it)) return stays(*it);
    }
    return {};
  }

  repository& repo_;
  working_tree& tree_;
  object_store& objects_;
  const std::optional<object_hash>& old_commit_;
  reset_plan plan_;
  tree_reading reading_;
  submodule_status_table submodules_;
  std::optional<ignore_matcher> matcher_;
  // Untracked files, ignored ones too, with their keys; and those no ignore
  // rule matches.
  std::map<std::string, change_entry> untracked_;
  std::set<std::string> visible_untracked_;
  // The untracked files' status as listed.
  std::map<std::string, platform::file_status> untracked_status_;
  // The leaves the commit gives the index where it changes it.
  std::map<std::string, change_entry> new_leaves_;
};

}  // namespace

result<reset_plan> plan_reset(repository& repo, working_tree& tree, const std::optional<object_hash>& old_commit,
                              const object_hash& new_commit) {
  return planner(repo, tree, old_commit, new_commit).run();
}

}  // namespace pull
