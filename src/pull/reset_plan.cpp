#include "pull/reset_plan.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/format.hpp"
#include "pull/compare_sides.hpp"
#include "pull/file_data.hpp"
#include "pull/index_side.hpp"
#include "pull/tree_side.hpp"
#include "pull/working_tree_side.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"
#include "pull/letter_case.hpp"
#include "pull/merge_reset.hpp"
#include "pull/pull_errors.hpp"
#include "pull/submodule_status.hpp"
#include "pull/tree_paths.hpp"
#include "pull/write_access.hpp"
#include "base/stream.hpp"
#include "repository/commit.hpp"
#include "repository/file_io.hpp"
#include "repository/git_mode.hpp"

namespace pull {

namespace {

constexpr std::size_t tree_cache_bound = std::size_t(1) << 20;

// An untracked file the commit would overwrite, replace, or leave standing
// below a path it writes.
error untracked_in_the_way(std::string_view path) {
  return error(format("untracked file would be overwritten: %s", {path}));
}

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
  TRY(check_writable_form(index));
  for (const index_entry& e : index.entries) {
    if (e.stage != 0) return fail("worktree contains unmerged entries");
  }
  return {};
}

// Every path whose index entry the reset replaces or drops must hold what
// the old commit held there: anything else is staged and would be lost.
// The changes come in path order, which the old tree is walked in. Gives
// the first path that holds a staged change.
result<std::optional<std::string>> first_staged_change(object_store& objects, tree_reading& reading,
                                                       const std::optional<object_hash>& old_root,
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
    if (staged) return std::optional<std::string>(c.path);
  }
  return std::optional<std::string>();
}

// Where a stopped reset is finished: the path is no longer as the stopped
// reset left it or found it.
error changed_since_interruption(std::string_view path) {
  return error(format("the interrupted pull can't be finished: %q has changed since it stopped; undo that change "
                      "(or move the file away), then run pull again",
                      {path}));
}

// Compares a file's bytes with the blob's as the blob streams in, as far as
// the file goes: whether the file holds the start of the blob.
class prefix_comparison final : public byte_writer {
 public:
  prefix_comparison(platform::file& f, std::uint64_t size) : file_(f), left_(size) {}

  status write(std::string_view bytes) override {
    while (!bytes.empty() && left_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({bytes.size(), buffer_.size(), left_}));
      for (std::size_t got = 0; got < n;) {
        TRY_ASSIGN(const std::size_t read, file_.read(std::span<char>(buffer_.data() + got, n - got)));
        if (read == 0) return fail(differs);  // shorter than when it was looked at
        got += read;
      }
      if (std::string_view(buffer_.data(), n) != bytes.substr(0, n)) return fail(differs);
      bytes.remove_prefix(n);
      left_ -= n;
    }
    // Past the file's end nothing more needs reading.
    if (left_ == 0) return fail(reached_end);
    return {};
  }

  static const error_identity differs;
  static const error_identity reached_end;

 private:
  platform::file& file_;
  std::uint64_t left_;
  std::array<char, 32768> buffer_{};
};

const error_identity prefix_comparison::differs{"the file differs from the blob"};
const error_identity prefix_comparison::reached_end{"the file's end reached"};

// Whether the path holds a file that a write of the entry's blob stopped
// part way would leave: a regular file of the entry's mode holding the
// blob's first bytes (none, perhaps). The reset writes a file's bytes in
// order into a file of that mode that it has just made.
result<bool> holds_partial_write(const rooted_file_space& files, object_store& objects, const std::string& path,
                                 const change_entry& on_disk, const std::optional<change_entry>& entry) {
  if (!entry || on_disk.mode != entry->mode ||
      (entry->mode != git_mode::regular && entry->mode != git_mode::executable)) {
    return false;
  }
  TRY_ASSIGN(const platform::file_status st, files.link_stat(path));
  if (st.kind != platform::file_kind::regular) return false;
  if (st.size == 0) return true;
  TRY_ASSIGN(platform::file f, files.open(path));
  prefix_comparison compared(f, st.size);
  auto streamed = objects.read_object_into(wanted_type::blob, entry->hash, compared);
  TRY(close_after(f, {}));
  if (streamed) return false;  // the whole blob matched a file that goes on
  if (streamed.error().is(prefix_comparison::reached_end)) return true;
  if (streamed.error().is(prefix_comparison::differs)) return false;
  return fail(streamed.error());
}

// Whether a leaf on disk holds the entry as the reset writes it: where the
// system keeps no execute bit and may lack the privilege to make links, the
// content alone tells.
bool holds_entry(const change_entry& on_disk, const std::optional<change_entry>& entry) {
  if (!entry) return false;
  if (keys_equal(on_disk, *entry)) return true;
  if (platform::files_keep_execute_bit || entry->mode == git_mode::submodule) return false;
  return on_disk.hash == entry->hash && on_disk.mode != git_mode::submodule;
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
      return fail(beyond_symbolic_link(path));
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
  return fail(submodule_not_found());
}

class planner {
 public:
  planner(repository& repo, working_tree& tree, const std::optional<object_hash>& old_commit,
          const object_hash& new_commit)
      : repo_(repo), tree_(tree), objects_(repo.objects()), old_commit_(old_commit) {
    plan_.commit = new_commit;
    plan_.old_commit = old_commit;
    // Each tree is listed once per comparison, and the old commit's trees
    // on a changed path differ from the new one's: the cache need keep
    // little beyond the trees of the paths at hand.
    reading_.trees.set_bound(tree_cache_bound);
  }

  result<reset_plan> run() {
    TRY(read_the_index());
    std::unique_ptr<comparison_side> index_side = make_index_side(plan_.index);

    // The one pass over the working tree: the unstaged-changes test, whose
    // additions are the untracked files. A tracked file counts whether or
    // not an ignore rule matches it, and the reset writes the commit's
    // files whatever the rules say; so the rules decide nothing here.
    TRY_ASSIGN(submodules_, submodule_status(tree_, plan_.index));
    const auto links = link_blobs(plan_.index);
    std::unique_ptr<working_tree_side> files_side = make_working_tree_side(tree_.files, submodules_, links);
    TRY_ASSIGN(std::vector<change> on_disk, compare_sides(*index_side, *files_side));
    // What git is to record of the files as listed: the entries the listing
    // confirmed take it now, an untracked file where the commit adds the same
    // one when it is known.
    refresh_file_data(plan_.index, *files_side);
    for (const change& c : on_disk) {
      if (c.kind != change_kind::added) continue;
      if (auto listed = files_side->file_at(c.path)) untracked_status_.emplace(c.path, listed->status);
    }
    files_side.reset();
    if (std::ranges::any_of(on_disk, [](const change& c) { return c.kind != change_kind::added; })) {
      return fail("worktree contains unstaged changes");
    }
    for (change& c : on_disk) {
      if (c.kind == change_kind::added) untracked_.emplace(c.path, *c.to);
    }

    TRY_ASSIGN(const std::string branch, head_branch(repo_.references()));
    TRY_ASSIGN(const commit new_commit, read_commit(objects_, plan_.commit));

    // The commit's trees, each read once and its entries checked.
    reading_.checked_root = tree_.files.root();
    std::unique_ptr<comparison_side> tree_side = make_tree_side(objects_, new_commit.tree, &reading_);
    TRY(compare_sides(*index_side, *tree_side, [this](change&& c) { plan_.index_changes.push_back(c); }));
    // The sides' nodes are not needed from here on.
    tree_side.reset();
    index_side.reset();
    TRY(check_commit_trees(new_commit));
    TRY_ASSIGN(const std::optional<object_hash> old_root, old_root_tree());
    TRY_ASSIGN(const auto staged, first_staged_change(objects_, reading_, old_root, plan_.index_changes));
    if (staged) return fail("worktree contains staged changes");
    TRY(check_untracked_files());
    plan_file_changes();
    TRY(check_file_changes());
    TRY(check_write_access(repo_, tree_, plan_.working_tree_changes(), branch));
    return std::move(plan_);
  }

  // The plan that finishes a reset to the commit from `old_commit_` that was
  // stopped part way: its working-tree changes are the differences between
  // the working tree and the commit, each of which must be work the stopped
  // reset left undone (a file as the old commit has it, a file missing) or
  // an untracked file it leaves alone.
  result<reset_plan> run_finishing() {
    TRY(read_the_index());
    TRY_ASSIGN(const std::string branch, head_branch(repo_.references()));
    TRY_ASSIGN(const commit new_commit, read_commit(objects_, plan_.commit));
    reading_.checked_root = tree_.files.root();

    // The one pass over the working tree, against the commit.
    TRY_ASSIGN(submodules_, submodule_status(tree_, plan_.index));
    std::unique_ptr<working_tree_side> files_side =
        make_working_tree_side(tree_.files, submodules_, link_blobs(plan_.index));
    std::unique_ptr<comparison_side> tree_side = make_tree_side(objects_, new_commit.tree, &reading_);
    TRY_ASSIGN(const std::vector<change> to_commit, compare_sides(*files_side, *tree_side));
    tree_side.reset();
    // The entries whose files the pass found as they record them take the
    // status it saw.
    refresh_file_data(plan_.index, *files_side);

    std::unique_ptr<comparison_side> index_side = make_index_side(plan_.index);
    tree_side = make_tree_side(objects_, new_commit.tree, &reading_);
    TRY(compare_sides(*index_side, *tree_side, [&](change&& c) {
      // A file the stopped reset had written already, which the index step
      // now gives its entry: the entry records it as listed.
      if (c.to) {
        if (const auto listed = files_side->file_at(c.path); listed && listed->key == *c.to) {
          plan_.lying_files.emplace(c.path, listed->status);
        }
      }
      plan_.index_changes.push_back(c);
    }));
    tree_side.reset();
    index_side.reset();
    files_side.reset();
    TRY(check_commit_trees(new_commit));
    TRY_ASSIGN(const std::optional<object_hash> old_root, old_root_tree());
    TRY(sort_out_work_left(old_root, to_commit));
    if (old_root) TRY(note_emptied_directories(*old_root, new_commit.tree));
    TRY_ASSIGN(const auto staged, first_staged_change(objects_, reading_, old_root, plan_.index_changes));
    if (staged) return fail(changed_since_interruption(*staged));
    if (const auto path = first_untracked_in_the_way()) return fail(changed_since_interruption(*path));
    TRY(check_file_changes());
    TRY(check_write_access(repo_, tree_, plan_.working_tree_changes(), branch));
    return std::move(plan_);
  }

 private:
  // The index as it is before the reset, which must be one it can write
  // back, and the paths it tracks.
  status read_the_index() {
    // What the fetch freed goes back before the comparisons' nodes are made.
    platform::release_free_memory();
    TRY_ASSIGN(plan_.index, read_index(repo_.files()));
    TRY(check_index_writable(plan_.index));
    for (const index_entry& e : plan_.index.entries) plan_.tracked_before.insert(e.name);
    return {};
  }

  // What the comparisons with the commit's trees found wrong in them, and
  // the submodule list the commit brings, before anything is written.
  status check_commit_trees(const commit& new_commit) {
    if (reading_.fault) return fail(*reading_.fault);
    reading_.checked_root.reset();
    TRY_ASSIGN(const std::shared_ptr<const tree_listing> root, read_tree_once(objects_, reading_, new_commit.tree));
    return validate_gitmodules(objects_, root->entries());
  }

  // The tree of the commit HEAD named before, if any.
  result<std::optional<object_hash>> old_root_tree() {
    if (!old_commit_) return std::optional<object_hash>();
    TRY_ASSIGN(const commit old, read_commit(objects_, *old_commit_));
    return std::optional<object_hash>(old.tree);
  }

  // The parents of the old commit's leaves that the commit drops, where the
  // stopped reset had removed the leaf and left its directory empty: the
  // reset removes such a directory right after the leaf.
  status note_emptied_directories(const object_hash& old_root, const object_hash& new_root) {
    std::unique_ptr<comparison_side> old_side = make_tree_side(objects_, old_root, &reading_);
    std::unique_ptr<comparison_side> new_side = make_tree_side(objects_, new_root, &reading_);
    std::set<std::string> parents;
    TRY(compare_sides(*old_side, *new_side, [&](change&& c) {
      const std::size_t slash = c.path.rfind('/');
      if (c.kind == change_kind::removed && slash != std::string::npos) parents.insert(c.path.substr(0, slash));
    }));
    for (const std::string& parent : parents) {
      auto st = tree_.files.link_stat(parent);
      if (!st || st->kind != platform::file_kind::directory) continue;
      TRY_ASSIGN(const auto entries, tree_.files.read_directory(parent));
      if (entries.empty()) plan_.emptied_directories.push_back(parent);
    }
    return {};
  }

  // The working tree's differences from the commit (the working tree first)
  // as the work a stopped reset left: a leaf missing is written; a leaf as
  // the old or the new commit has it, or a file the reset stopped writing,
  // is written again, or removed where the commit has none; an untracked
  // file (in neither commit nor the index) is left alone, as far as the
  // reset's writes don't meet it. Anything else has changed since the reset
  // stopped.
  status sort_out_work_left(const std::optional<object_hash>& old_root, const std::vector<change>& to_commit) {
    std::optional<tree_lookup> old_tree;
    if (old_root) old_tree.emplace(objects_, reading_, *old_root);
    std::vector<change> work;
    for (const change& c : to_commit) {
      if (!c.from) {
        work.push_back(c);
        continue;
      }
      std::optional<change_entry> old;
      if (old_tree) {
        TRY_ASSIGN(old, old_tree->leaf_at(c.path));
      }
      const bool tracked = old || c.to || plan_.tracked_before.contains(c.path);
      bool left_by_reset = holds_entry(*c.from, old) || holds_entry(*c.from, c.to);
      if (!left_by_reset) {
        TRY_ASSIGN(left_by_reset, holds_partial_write(tree_.files, objects_, c.path, *c.from, c.to));
      }
      if (left_by_reset) {
        if (!c.to) plan_.tracked_before.insert(c.path);
        work.push_back(c);
        continue;
      }
      if (tracked) return fail(changed_since_interruption(c.path));
      untracked_.emplace(c.path, *c.from);
    }
    for (const change& c : work) {
      if (c.to) new_leaves_.emplace(c.path, *c.to);
    }
    if (platform::file_names_ignore_case) put_removals_first(work);
    plan_.file_changes = change_list(work);
    return {};
  }

  // An untracked file that the commit would overwrite with other content, or
  // replace by a directory. One that an ignore rule matches is no less the
  // user's: the path is the commit's now, and its file is not given up.
  status check_untracked_files() {
    if (const auto path = first_untracked_in_the_way()) {
      return fail(untracked_in_the_way(*path));
    }
    return {};
  }

  std::optional<std::string> first_untracked_in_the_way() {
    if (untracked_.empty()) return std::nullopt;
    if (new_leaves_.empty()) {
      for (const change& c : plan_.index_changes) {
        if (c.to) new_leaves_.emplace(c.path, *c.to);
      }
    }
    for (const auto& [path, key] : untracked_) {
      if (const auto leaf = new_leaves_.find(path); leaf != new_leaves_.end() && leaf->second.hash != key.hash) {
        return path;
      }
      if (any_below(new_leaves_, path)) return path;
    }
    return std::nullopt;
  }

  // The working-tree step's changes, made from the two comparisons: the
  // index's changes, where an untracked file already holds the commit's
  // entry nothing to do, and where it holds the same content in another
  // mode a modification (other content was refused).
  void plan_file_changes() {
    const auto& index_changes = plan_.index_changes;
    const bool any_lying = !untracked_.empty() && std::ranges::any_of(index_changes, [&](const change& c) {
      return c.kind == change_kind::added && untracked_.contains(c.path);
    });
    // Otherwise the index's changes themselves, ignored paths among them.
    if (!any_lying && !platform::file_names_ignore_case) return;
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
        if (!held) return fail(file_not_found());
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
    const auto stays = [&](const std::string& left) { return fail(untracked_in_the_way(left)); };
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
  // Untracked files, ignored ones too, with their keys.
  std::map<std::string, change_entry> untracked_;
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

result<reset_plan> plan_finishing_reset(repository& repo, working_tree& tree,
                                        const std::optional<object_hash>& old_commit, const object_hash& new_commit) {
  return planner(repo, tree, old_commit, new_commit).run_finishing();
}

}  // namespace pull
