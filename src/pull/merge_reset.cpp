#include "pull/merge_reset.hpp"

#include <array>
#include <map>
#include <set>

#include "base/format.hpp"
#include "pull/file_modes.hpp"
#include "pull/reset_plan.hpp"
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

  static entry_table from(const index_record& index) {
    entry_table table;
    table.record = index;
    for (auto& e : table.record.entries) table.entries.insert_or_assign(e.name, std::move(e));
    table.record.entries.clear();
    return table;
  }

  void put(index_entry e) {
    std::string name = e.name;
    entries.insert_or_assign(std::move(name), std::move(e));
  }
  void drop(const std::string& name) { entries.erase(name); }

  // Writes the table, which stays as it is.
  status write(const rooted_file_space& repository_files) const {
    index_record written = record;
    written.entries.reserve(entries.size());
    for (const auto& [name, e] : entries) written.entries.push_back(e);
    return write_index(repository_files, written);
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

// An open file as a sink of object content.
class file_writer final : public byte_writer {
 public:
  explicit file_writer(platform::file& f) : file_(f) {}
  status write(std::string_view bytes) override { return file_.write(bytes); }

 private:
  platform::file& file_;
};

// The blob, which must be in the store, as it comes from it.
result<object> read_blob(object_store& objects, const object_hash& hash, byte_writer* into) {
  auto blob = into != nullptr ? objects.read_object_into(wanted_type::blob, hash, *into)
                              : objects.read_object(wanted_type::blob, hash);
  if (!blob && blob.error().is(errors::object_not_found)) return fail("file not found");
  return blob;
}

// Writes the blob into the file in pieces as it is read, never holding it
// whole. A file left unfinished by a failure is removed.
status stream_blob(object_store& objects, const rooted_file_space& files, const std::string& path,
                   const object_hash& hash, std::uint32_t permissions) {
  TRY_ASSIGN(platform::file f, files.open_with_flags(path, platform::open_write | platform::open_create |
                                                               platform::open_truncate,
                                                     permissions));
  file_writer out(f);
  const status written = close_after(f, status_of(read_blob(objects, hash, &out)));
  // Cleanup: the failure that led here is the one reported.
  if (!written) (void)files.remove(path);
  return written;
}

status check_out_file(object_store& objects, const rooted_file_space& files, const std::string& path,
                      const tree_entry& entry, link_free_directories& known) {
  if (entry.mode != git_mode::symbolic_link) {
    TRY_ASSIGN(const os_mode mode, os_mode_from_git(entry.mode));
    TRY(check_no_link_on_path(files, path, known));
    return stream_blob(objects, files, path, entry.hash, mode.permissions);
  }
  TRY_ASSIGN(const object blob, read_blob(objects, entry.hash, nullptr));
  const std::string_view content = blob.content;
  TRY(status_of(os_mode_from_git(entry.mode)));
  TRY(check_no_link_on_path(files, path, known));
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

// Removes the directory at the path when it holds nothing but directories
// (emptied by this reset), so that a file, link or submodule can take its
// place. Anything else is left for the write to report.
status remove_emptied_directory(const rooted_file_space& files, const std::string& path) {
  auto st = files.link_stat(path);
  if (!st || st->kind != platform::file_kind::directory) return {};
  // Depth first: the directories found, parents before children.
  std::vector<std::string> found{path};
  for (std::size_t next = 0; next < found.size(); ++next) {
    TRY_ASSIGN(const auto entries, files.read_directory(found[next]));
    for (const auto& e : entries) {
      if (e.kind != platform::file_kind::directory) return {};
      found.push_back(found[next] + "/" + e.name);
    }
  }
  for (auto it = found.rbegin(); it != found.rend(); ++it) TRY(files.remove(*it));
  return {};
}

status reset_index(const reset_plan& plan, entry_table& table, const rooted_file_space& repository_files) {
  for (const auto& c : plan.index_changes) {
    table.drop(c.path);
    if (c.kind == change_kind::removed) continue;
    table.put(bare_entry(c.path, c.to->hash, c.to->mode));
  }
  return table.write(repository_files);
}

status check_out_submodule(working_tree& tree, entry_table& table, const change& c, link_free_directories& known) {
  if (c.kind == change_kind::added) {
    TRY(check_no_link_on_path(tree.files, c.path, known));
    TRY(remove_emptied_directory(tree.files, c.path));
    TRY(tree.files.make_directories(c.path));
  }
  // A changed submodule was found when the reset was planned; whether or
  // not it is initialised, its entry is the commit's.
  table.put(bare_entry(c.path, c.to->hash, git_mode::submodule));
  return {};
}

status reset_working_tree(repository& repo, working_tree& tree, const reset_plan& plan, entry_table& table) {
  // What a change removes or writes lies at its path, below it, or (for a
  // removal) is the parent it empties.
  link_free_directories known;
  for (const auto& c : plan.file_changes) {
    known.forget(c.path);
    if (c.kind == change_kind::removed) {
      if (const auto slash = c.path.rfind('/'); slash != std::string::npos) known.forget(c.path.substr(0, slash));
      // A submodule's directory is left in place with whatever it holds;
      // only its index entry went.
      if (c.from && c.from->mode == git_mode::submodule) continue;
      if (plan.tracked_before.count(c.path)) TRY(remove_file_and_empty_parent(tree.files, c.path));
      continue;
    }
    const tree_entry entry{c.to->mode, c.path, c.to->hash};
    if (entry.mode == git_mode::submodule) {
      TRY(check_out_submodule(tree, table, c, known));
      continue;
    }
    if (c.kind == change_kind::modified) {
      table.drop(c.path);
      TRY(tree.files.remove(c.path));
    } else {
      TRY(remove_emptied_directory(tree.files, c.path));
    }
    TRY(check_out_file(repo.objects(), tree.files, c.path, entry, known));
    TRY_ASSIGN(index_entry written, index_entry_from_file(tree.files, c.path, entry.hash));
    table.put(std::move(written));
  }
  return table.write(repo.files());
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

status merge_reset(repository& repo, working_tree& tree, const reset_plan& plan) {
  TRY(set_head_commit(repo.references(), plan.commit));
  entry_table table = entry_table::from(plan.index);
  TRY(reset_index(plan, table, repo.files()));
  return reset_working_tree(repo, tree, plan, table);
}

}  // namespace pull
