#include "pull/merge_reset.hpp"

#include <array>
#include <map>
#include <set>

#include "base/format.hpp"
#include "pull/file_modes.hpp"
#include "pull/submodule_status.hpp"
#include "pull/tree_comparison.hpp"
#include "pull/tree_paths.hpp"
#include "repository/commit.hpp"
#include "repository/file_io.hpp"
#include "repository/git_mode.hpp"
#include "repository/index_file.hpp"
#include "repository/tree.hpp"

namespace pull {

namespace {

constexpr std::size_t copy_buffer_size = 32768;

// The index as a table keyed by path; of several entries for one path the
// last in file order is kept.
struct entry_table {
  index_record record;
  std::map<std::string, index_entry> entries;

  static result<entry_table> read(const rooted_file_space& repository_files) {
    entry_table table;
    TRY_ASSIGN(table.record, read_index(repository_files));
    for (auto& e : table.record.entries) table.entries.insert_or_assign(e.name, std::move(e));
    table.record.entries.clear();
    return table;
  }

  void put(index_entry e) {
    std::string name = e.name;
    entries.insert_or_assign(std::move(name), std::move(e));
  }
  void drop(const std::string& name) { entries.erase(name); }

  status write(const rooted_file_space& repository_files) {
    for (auto& [name, e] : entries) record.entries.push_back(std::move(e));
    return write_index(repository_files, record);
  }
};

index_entry bare_entry(const std::string& path, const object_hash& hash, std::uint32_t mode) {
  index_entry e;
  e.name = path;
  e.hash = hash;
  e.mode = mode;
  return e;
}

index_time time_from_nanoseconds(std::int64_t ns) {
  return index_time{ns / 1000000000, static_cast<std::uint32_t>(ns % 1000000000)};
}

result<object_hash> commit_tree(working_tree& tree, const object_hash& commit_hash) {
  TRY_ASSIGN(const commit c, read_commit(tree.repo->objects(), commit_hash));
  return c.tree;
}

// The entry for a path just written, from its status on disk.
result<index_entry> index_entry_from_file(const rooted_file_space& files, const std::string& path,
                                          const object_hash& hash) {
  TRY_ASSIGN(const platform::file_status st, files.link_stat(path));
  TRY_ASSIGN(const std::uint32_t mode, git_mode_from_os(st));
  index_entry e = bare_entry(path, hash, mode);
  e.ctime = time_from_nanoseconds(st.creation_time);
  e.mtime = time_from_nanoseconds(st.modification_time);
  e.size = static_cast<std::uint32_t>(st.size);
  return e;
}

status write_blob(const rooted_file_space& files, const std::string& path, std::string_view content,
                  std::uint32_t permissions) {
  TRY_ASSIGN(platform::file f, files.open_with_flags(path, platform::open_write | platform::open_create |
                                                               platform::open_truncate,
                                                     permissions));
  status written;
  for (std::size_t at = 0; at < content.size() && written; at += copy_buffer_size) {
    written = f.write(content.substr(at, copy_buffer_size));
  }
  return close_after(f, std::move(written));
}

status check_out_file(const rooted_file_space& files, const std::string& path, const tree_entry& entry,
                      std::string_view content) {
  TRY_ASSIGN(const os_mode mode, os_mode_from_git(entry.mode));
  TRY(check_no_link_on_path(files, path));
  if (entry.mode != git_mode::symbolic_link) return write_blob(files, path, content, mode.permissions);
  auto linked = files.symbolic_link(content, path);
  // Without the privilege to make links the file holds the target text.
  if (!linked && linked.error().is(errors::privilege_not_held)) return write_blob(files, path, content, 0777);
  return linked;
}

status remove_file_and_empty_parent(const rooted_file_space& files, const std::string& path) {
  TRY(files.remove_all(path));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};  // the root itself is never removed
  const std::string parent = path.substr(0, slash);
  TRY_ASSIGN(const auto entries, files.read_directory(parent));
  if (entries.empty()) TRY(files.remove(parent));
  return {};
}

status reset_index(repository& repo, working_tree& tree, const object_hash& root) {
  const rooted_file_space& repository_files = repo.files();
  TRY_ASSIGN(entry_table table, entry_table::read(repository_files));
  TRY_ASSIGN(const auto changes, compare_tree_with_index(tree, root));
  for (const auto& c : changes) {
    table.drop(c.path);
    if (c.kind == change_kind::removed) continue;
    TRY_ASSIGN(const tree_entry entry, find_tree_entry(repo.objects(), root, c.path));
    table.put(bare_entry(c.path, entry.hash, entry.mode));
  }
  return table.write(repository_files);
}

status check_out_submodule(working_tree& tree, entry_table& table, const change& c, const tree_entry& entry) {
  if (c.kind == change_kind::added) {
    TRY(check_no_link_on_path(tree.files, c.path));
    TRY(tree.files.make_directories(c.path));
  } else {
    TRY_ASSIGN(const submodule_record record, find_submodule(tree, c.path));
    // A submodule nobody initialised keeps the commit's entry the index has.
    if (!record.initialised) return {};
  }
  table.put(bare_entry(c.path, entry.hash, git_mode::submodule));
  return {};
}

status reset_working_tree(repository& repo, working_tree& tree, const object_hash& root,
                          const std::set<std::string>& tracked_before) {
  const rooted_file_space& repository_files = repo.files();
  TRY_ASSIGN(const auto changes, compare_index_with_working_tree(tree, comparison_direction::working_tree_to_index));
  TRY_ASSIGN(entry_table table, entry_table::read(repository_files));
  for (const auto& c : changes) {
    if (c.kind == change_kind::removed) {
      // A submodule's directory is left in place with whatever it holds;
      // only its index entry went.
      if (c.from && c.from->mode == git_mode::submodule) continue;
      if (tracked_before.count(c.path)) TRY(remove_file_and_empty_parent(tree.files, c.path));
      continue;
    }
    TRY_ASSIGN(const tree_entry entry, find_tree_entry(repo.objects(), root, c.path));
    if (entry.mode == git_mode::submodule) {
      TRY(check_out_submodule(tree, table, c, entry));
      continue;
    }
    if (c.kind == change_kind::modified) {
      table.drop(c.path);
      TRY(tree.files.remove(c.path));
    }
    auto blob = repo.objects().read_object(wanted_type::blob, entry.hash);
    if (!blob) {
      if (blob.error().is(errors::object_not_found)) return fail("file not found");
      return fail(blob.error());
    }
    TRY(check_out_file(tree.files, c.path, entry, blob->content));
    TRY_ASSIGN(index_entry written, index_entry_from_file(tree.files, c.path, entry.hash));
    table.put(std::move(written));
  }
  return table.write(repository_files);
}

// Paths whose index entry differs from the tree, the index holding a leaf.
result<std::set<std::string>> index_paths_differing_from(working_tree& tree, const object_hash& root) {
  TRY_ASSIGN(const auto changes, compare_tree_with_index(tree, root));
  std::set<std::string> paths;
  for (const auto& c : changes) {
    if (c.from) paths.insert(c.path);
  }
  return paths;
}

status check_staged_changes(working_tree& tree, const std::optional<object_hash>& old_commit,
                            const object_hash& new_root) {
  TRY_ASSIGN(const auto against_new, index_paths_differing_from(tree, new_root));
  if (against_new.empty()) return {};
  std::set<std::string> against_old;
  if (old_commit) {
    TRY_ASSIGN(const object_hash old_root, commit_tree(tree, *old_commit));
    TRY_ASSIGN(against_old, index_paths_differing_from(tree, old_root));
  } else {
    // On an unborn branch every index entry is staged.
    TRY_ASSIGN(const index_record index, read_index(tree.repo->files()));
    for (const auto& e : index.entries) against_old.insert(e.name);
  }
  for (const auto& path : against_new) {
    if (against_old.count(path)) return fail("worktree contains staged changes");
  }
  return {};
}

// An untracked file that the commit would overwrite with other content,
// replace by a directory, or bury under a file of the commit.
status check_untracked_files(working_tree& tree, const object_hash& new_root) {
  TRY_ASSIGN(const auto changes, compare_index_with_working_tree(tree, comparison_direction::working_tree_to_index));
  object_store& objects = tree.repo->objects();
  for (const auto& c : changes) {
    if (c.kind != change_kind::removed || !c.from) continue;
    const auto overwritten = [&] { return fail(format("untracked file would be overwritten: %s", {c.path})); };
    auto entry = find_tree_entry(objects, new_root, c.path);
    if (entry) {
      if (entry->mode == git_mode::directory || entry->hash != c.from->hash) return overwritten();
      continue;
    }
    // A file of the commit where a directory above the untracked file is.
    for (std::size_t slash = c.path.find('/'); slash != std::string::npos; slash = c.path.find('/', slash + 1)) {
      auto above = find_tree_entry(objects, new_root, c.path.substr(0, slash));
      if (!above) break;
      if (above->mode != git_mode::directory) return overwritten();
    }
  }
  return {};
}

}  // namespace

status check_head_target(const reference_store& references) {
  TRY_ASSIGN(const reference head, references.read_reference("HEAD"));
  if (!head.symbolic || head.target.starts_with("refs/heads/")) return {};
  // A HEAD naming something outside the branches: say what it names.
  auto target = references.read_reference(head.target);
  const char* kind = target && target->symbolic ? "symbolic-reference" : "hash-reference";
  return fail(format("invalid HEAD target should be a branch, found %s", {kind}));
}

status set_head_commit(const reference_store& references, const object_hash& commit) {
  TRY(check_head_target(references));
  TRY_ASSIGN(const reference head, references.read_reference("HEAD"));
  return references.set_reference(reference::hash_reference(head.symbolic ? head.target : "HEAD", commit));
}

status check_reset_is_safe(working_tree& tree, const std::optional<object_hash>& old_commit,
                           const object_hash& new_commit) {
  TRY_ASSIGN(const object_hash new_root, commit_tree(tree, new_commit));
  TRY(validate_tree_paths(tree.repo->objects(), new_root));
  TRY(check_staged_changes(tree, old_commit, new_root));
  return check_untracked_files(tree, new_root);
}

status merge_reset(repository& repo, working_tree& tree, const object_hash& commit) {
  std::set<std::string> tracked_before;
  {
    TRY_ASSIGN(const index_record index, read_index(repo.files()));
    for (const auto& e : index.entries) tracked_before.insert(e.name);
  }
  TRY_ASSIGN(const bool unstaged, contains_unstaged_changes(tree));
  if (unstaged) return fail("worktree contains unstaged changes");
  TRY(set_head_commit(repo.references(), commit));
  TRY_ASSIGN(const object_hash root, commit_tree(tree, commit));
  TRY(reset_index(repo, tree, root));
  return reset_working_tree(repo, tree, root, tracked_before);
}

}  // namespace pull
