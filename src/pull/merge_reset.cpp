#include "pull/merge_reset.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "base/format.hpp"
#include "platform/interruption.hpp"
#include "platform/process.hpp"
#include "pull/file_data.hpp"
#include "pull/file_modes.hpp"
#include "pull/reset_plan.hpp"
#include "pull/reset_record.hpp"
#include "pull/tree_comparison.hpp"
#include "pull/tree_paths.hpp"
#include "pull/new_file_writers.hpp"
#include "pull/pull_errors.hpp"
#include "pull/racy_entries.hpp"
#include "repository/blob_read_ahead.hpp"
#include "repository/commit.hpp"
#include "repository/file_io.hpp"
#include "repository/git_mode.hpp"
#include "repository/index_file.hpp"
#include "repository/tree.hpp"

namespace pull {

namespace {

constexpr std::size_t copy_buffer_size = 32768;
// How many changes the working-tree step takes between two releases of the
// memory they held.
constexpr std::size_t release_interval = 4096;

// The index as a table keyed by path; of several entries for one path the
// last in file order is kept. The first `sorted` entries stand in ascending
// byte order of their names, each path once; entries for paths they lack,
// each path once too, follow them until the next write takes them into the
// order.
struct entry_table {
  index_record record;
  std::size_t sorted = 0;

  static entry_table from(index_record index) {
    entry_table table;
    table.record = std::move(index);
    auto& entries = table.record.entries;
    const bool ascending = std::ranges::adjacent_find(entries, [](const index_entry& a, const index_entry& b) {
                             return !(a.name < b.name);
                           }) == entries.end();
    if (!ascending) {
      std::ranges::stable_sort(entries, name_less);
      // Of a run of one name, the last is kept.
      std::vector<index_entry> kept;
      kept.reserve(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && entries[i + 1].name == entries[i].name) continue;
        kept.push_back(std::move(entries[i]));
      }
      entries = std::move(kept);
    }
    table.sorted = entries.size();
    return table;
  }

  static bool name_less(const index_entry& a, const index_entry& b) { return a.name < b.name; }

  index_entry* find(std::string_view name) {
    const auto first = record.entries.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(sorted);
    const auto at = std::lower_bound(first, last, name,
                                     [](const index_entry& e, std::string_view n) { return e.name < n; });
    if (at != last && at->name == name) return &*at;
    return nullptr;
  }

  // Puts the entry of a path that no entry after the ordered ones has.
  void put(index_entry e) {
    if (index_entry* found = find(e.name)) {
      *found = std::move(e);
      return;
    }
    record.entries.push_back(std::move(e));
  }

  // Takes the entries that follow the ordered ones into the order.
  void settle() {
    auto& entries = record.entries;
    if (sorted == entries.size()) return;
    const auto middle = entries.begin() + static_cast<std::ptrdiff_t>(sorted);
    std::sort(middle, entries.end(), name_less);
    std::inplace_merge(entries.begin(), middle, entries.end(), name_less);
    sorted = entries.size();
  }

  // Writes the table.
  status write(const rooted_file_space& repository_files) {
    settle();
    std::vector<const index_entry*> written;
    written.reserve(record.entries.size());
    for (const index_entry& e : record.entries) written.push_back(&e);
    return write_index(repository_files, record.version, std::move(written));
  }
};

// What an interruption that came while the reset wrote stops it with: the
// record stays, and the next run finishes the reset.
error interrupted_part_way() {
  return error("interrupted: run pull again to finish updating the working copy", errors::interrupted);
}

index_entry bare_entry(const std::string& path, const object_hash& hash, std::uint32_t mode) {
  index_entry e;
  e.name = path;
  e.hash = hash;
  e.mode = mode;
  return e;
}

// The entry for a path just written, from the status of what was written.
result<index_entry> index_entry_from_status(const std::string& path, const object_hash& hash,
                                            const platform::file_status& st) {
  TRY_ASSIGN(const std::uint32_t mode, git_mode_from_os(st));
  index_entry e = bare_entry(path, hash, mode);
  set_file_data(e, st);
  return e;
}

// The entry for a path just written, from its status on disk.
result<index_entry> index_entry_from_file(const rooted_file_space& files, const std::string& path,
                                          const object_hash& hash) {
  TRY_ASSIGN(const platform::file_status st, files.link_stat(path));
  return index_entry_from_status(path, hash, st);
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
  if (!blob && blob.error().is(errors::object_not_found)) return fail(file_not_found());
  return blob;
}

result<bool> remove_emptied_directory(const rooted_file_space& files, const std::string& path);

// Opens the path to write a file there. With `clear_directory`, a directory
// standing at the path that holds nothing but directories (emptied by this
// reset) is removed first; only a failed open can mean one stands there.
result<platform::file> open_for_writing(const rooted_file_space& files, const std::string& path,
                                        std::uint32_t permissions, bool clear_directory) {
  constexpr unsigned flags = platform::open_write | platform::open_create | platform::open_truncate;
  auto opened = files.open_with_flags(path, flags, permissions);
  if (opened || !clear_directory) return opened;
  TRY_ASSIGN(const bool removed, remove_emptied_directory(files, path));
  if (!removed) return opened;
  return files.open_with_flags(path, flags, permissions);
}

// Writes the blob into the file in pieces as it is read, never holding it
// whole, and gives the written file's entry. A file left unfinished by a
// failure is removed.
// With `content` (the blob, read ahead) that is written instead.
result<index_entry> stream_blob(object_store& objects, const rooted_file_space& files, const std::string& path,
                                const object_hash& hash, std::uint32_t permissions, bool clear_directory,
                                const std::optional<std::string>& content) {
  TRY_ASSIGN(platform::file f, open_for_writing(files, path, permissions, clear_directory));
  status written;
  if (content) {
    written = f.write(*content);
  } else {
    file_writer out(f);
    written = status_of(read_blob(objects, hash, &out));
  }
  // Where the status of the open file is the one its path shows once it is
  // closed, it is taken from the file, saving a lookup of the path.
  std::optional<result<platform::file_status>> final_status;
  if constexpr (platform::file_status_final_before_close) {
    if (written) final_status.emplace(f.stat());
  }
  written = close_after(f, std::move(written));
  if (!written) {
    // Cleanup: the failure that led here is the one reported.
    (void)files.remove(path);
    return fail(written.error());
  }
  if (!final_status) return index_entry_from_file(files, path, hash);
  TRY_ASSIGN(const platform::file_status st, std::move(*final_status));
  return index_entry_from_status(path, hash, st);
}

status check_out_symlink(object_store& objects, const rooted_file_space& files, const std::string& path,
                         const tree_entry& entry, link_free_directories& known) {
  TRY_ASSIGN(const object blob, read_blob(objects, entry.hash, nullptr));
  const std::string_view content = blob.content;
  TRY(status_of(os_mode_from_git(entry.mode)));
  TRY(check_no_link_on_path(files, path, known));
  auto linked = files.symbolic_link(content, path);
  // Without the privilege to make links the file holds the target text.
  if (!linked && linked.error().is(errors::privilege_not_held)) return write_blob(files, path, content, 0777);
  return linked;
}

// Writes the entry's file at the path and gives its index entry. With
// `clear_directory` (an added path) a directory emptied by this reset may
// stand there and is removed first. A file's blob may come read ahead in
// `content`.
result<index_entry> check_out_file(object_store& objects, const rooted_file_space& files, const std::string& path,
                                   const tree_entry& entry, link_free_directories& known, bool clear_directory,
                                   const std::optional<std::string>& content) {
  if (entry.mode != git_mode::symbolic_link) {
    TRY_ASSIGN(const os_mode mode, os_mode_from_git(entry.mode));
    TRY(check_no_link_on_path(files, path, known));
    return stream_blob(objects, files, path, entry.hash, mode.permissions, clear_directory, content);
  }
  if (clear_directory) TRY(status_of(remove_emptied_directory(files, path)));
  TRY(check_out_symlink(objects, files, path, entry, known));
  return index_entry_from_file(files, path, entry.hash);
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
// place, and tells whether it did. Anything else is left for the write to
// report.
result<bool> remove_emptied_directory(const rooted_file_space& files, const std::string& path) {
  auto st = files.link_stat(path);
  if (!st || st->kind != platform::file_kind::directory) return false;
  // Depth first: the directories found, parents before children.
  std::vector<std::string> found{path};
  for (std::size_t next = 0; next < found.size(); ++next) {
    TRY_ASSIGN(const auto entries, files.read_directory(found[next]));
    for (const auto& e : entries) {
      if (e.kind != platform::file_kind::directory) return false;
      found.push_back(found[next] + "/" + e.name);
    }
  }
  for (auto it = found.rbegin(); it != found.rend(); ++it) TRY(files.remove(*it));
  return true;
}

// The index step: the table loses the entries of removed paths and takes the
// commit's entries where it has the path. With `keep_additions` the entries
// of added paths are put in it too; otherwise they are only written, and
// the working-tree step, which puts an entry for every path it writes, puts
// them.
status reset_index(const change_list& changes, entry_table& table, const rooted_file_space& repository_files,
                   bool keep_additions, const reset_plan& plan) {
  auto& entries = table.record.entries;
  // The positions of the changes whose paths the table lacks.
  std::vector<std::uint32_t> additions;
  std::vector<bool> dropped;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::string_view path = changes.path(i);
    index_entry* found = table.find(path);
    if (changes.kind(i) == change_kind::removed) {
      if (!found) continue;
      if (dropped.empty()) dropped.resize(table.sorted);
      dropped[static_cast<std::size_t>(found - entries.data())] = true;
      continue;
    }
    if (found) {
      const change c = changes[i];
      *found = bare_entry(c.path, c.to->hash, c.to->mode);
      // A file already as the commit has it (one the reset wrote before it
      // was stopped) is recorded as it lies.
      if (const auto lying = plan.lying_files.find(c.path); lying != plan.lying_files.end()) {
        set_file_data(*found, lying->second);
      }
    } else {
      additions.push_back(static_cast<std::uint32_t>(i));
    }
  }
  if (!dropped.empty()) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (dropped[i]) continue;
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  }
  table.sorted = entries.size();
  // Room for every entry the table will hold, so that it never grows by
  // copying.
  entries.reserve(entries.size() + additions.size());
  if (keep_additions) {
    for (const std::uint32_t i : additions) {
      const change c = changes[i];
      index_entry& added = entries.emplace_back(bare_entry(c.path, c.to->hash, c.to->mode));
      // An untracked file already holding it stays as it is, and is recorded.
      if (const auto lying = plan.lying_files.find(c.path); lying != plan.lying_files.end()) {
        set_file_data(added, lying->second);
      }
    }
    return table.write(repository_files);
  }
  // The table's entries and the additions' merged in name order as they are
  // written, each addition's entry made in passing.
  std::ranges::sort(additions, {}, [&](std::uint32_t i) { return changes.path(i); });
  return write_sorted_index(
      repository_files, table.record.version, entries.size() + additions.size(),
      [&](const index_entry_visit& visit) -> status {
        index_entry added;
        std::size_t next_entry = 0;
        std::size_t next_addition = 0;
        while (next_entry < entries.size() || next_addition < additions.size()) {
          if (next_addition == additions.size() ||
              (next_entry < entries.size() && entries[next_entry].name < changes.path(additions[next_addition]))) {
            TRY(visit(entries[next_entry++]));
            continue;
          }
          const change c = changes[additions[next_addition++]];
          added = bare_entry(c.path, c.to->hash, c.to->mode);
          TRY(visit(added));
        }
        return {};
      });
}

status check_out_submodule(working_tree& tree, entry_table& table, const change& c, link_free_directories& known) {
  index_entry e = bare_entry(c.path, c.to->hash, git_mode::submodule);
  if (c.kind == change_kind::added) {
    TRY(check_no_link_on_path(tree.files, c.path, known));
    TRY(status_of(remove_emptied_directory(tree.files, c.path)));
    TRY(tree.files.make_directories(c.path));
    // The directory made is recorded, as git records it.
    TRY_ASSIGN(const platform::file_status made, tree.files.link_stat(c.path));
    set_file_data(e, made);
  }
  // A changed submodule was found when the reset was planned; whether or
  // not it is initialised, its entry is the commit's.
  table.put(std::move(e));
  return {};
}

// The changes whose file the working-tree step writes from a blob it
// streams: what may be read ahead.
bool writes_file(const change& c) {
  return c.kind != change_kind::removed && c.to->mode != git_mode::submodule && c.to->mode != git_mode::symbolic_link;
}

// Makes the missing leading directories of a path to write, as the open of
// the file would after finding its parent missing, noting each one made
// with the position of the change it was made for. False where the path's
// own write is to meet what stands there: a link, a file, a failure.
bool prepare_directories(const rooted_file_space& files, std::string_view path, link_free_directories& known,
                         std::vector<std::pair<std::size_t, std::string>>& made, std::size_t position) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    const std::string_view leading = path.substr(0, slash);
    if (known.contains(leading)) continue;
    auto st = files.link_stat(leading);
    if (st) {
      if (st->kind != platform::file_kind::directory) return false;
      known.insert(leading);
      continue;
    }
    if (!st.error().is(errors::not_exist)) return false;
    // This one and every one below it on the path are missing.
    for (; slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      std::string directory(path.substr(0, slash));
      if (!files.make_directories(directory)) return false;
      known.insert(directory);
      made.emplace_back(position, std::move(directory));
    }
    return true;
  }
  return true;
}

// The working-tree step where every change adds a path, as into an empty
// working tree: the files are written on further threads, each where the
// writer finds nothing, while this thread makes their directories ahead of
// them and takes the written files in order; a file the writers leave, and
// every link and submodule, is written here in its turn as the one-thread
// step writes it. Where a change fails, what was made for the changes after
// it (files, then directories) is removed again, which leaves what the
// one-thread step leaves.
status write_new_files(repository& repo, working_tree& tree, change_list& changes, entry_table& table,
                       unsigned threads) {
  // Changes whose directories are made ahead of the one being taken.
  constexpr std::size_t ahead = 512;
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<new_file_writers::job> jobs;
  std::vector<std::size_t> job_of;
  job_of.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const change c = changes[i];
    if (!writes_file(c)) {
      job_of.push_back(none);
      continue;
    }
    const auto mode = os_mode_from_git(c.to->mode);
    job_of.push_back(jobs.size());
    // The path stays in the list until the change is taken.
    jobs.push_back({changes.path(i), c.to->hash, mode ? mode->permissions : 0, !mode});
  }
  new_file_writers writers(tree.files, repo.objects(), std::move(jobs), threads);
  link_free_directories prepared;
  std::vector<std::pair<std::size_t, std::string>> made;
  std::size_t next_prepared = 0;
  std::size_t ready = 0;
  const std::size_t total = changes.size();
  const auto undo = [&](std::size_t failed, error e) -> status {
    for (const std::string& path : writers.stop()) (void)tree.files.remove(path);
    for (auto it = made.rbegin(); it != made.rend() && it->first > failed; ++it) (void)tree.files.remove(it->second);
    return fail(std::move(e));
  };
  link_free_directories known;
  for (std::size_t done = 0; done < total; changes.drop_first(), ++done) {
    if (platform::interruption_requested()) return undo(done, interrupted_part_way());
    if (done % release_interval == release_interval - 1) platform::release_free_memory();
    // The directories of the changes ahead, half a window at a time.
    if (next_prepared < total && next_prepared <= done + ahead / 2) {
      for (; next_prepared < total && next_prepared < done + ahead; ++next_prepared) {
        const std::size_t j = job_of[next_prepared];
        if (j == none) continue;
        new_file_writers::job& job = writers.at(j);
        if (!job.left && !prepare_directories(tree.files, job.path, prepared, made, next_prepared)) job.left = true;
        ready = j + 1;
      }
      writers.make_ready(ready);
    }
    const change c = changes[0];
    known.forget(c.path);
    if (c.to->mode == git_mode::submodule) {
      if (const status s = check_out_submodule(tree, table, c, known); !s) return undo(done, s.error());
      continue;
    }
    if (job_of[done] != none) {
      new_file_writers::outcome out = writers.take();
      if (out.written) {
        auto e = index_entry_from_status(c.path, c.to->hash, *out.written);
        if (!e) return undo(done, e.error());
        table.put(std::move(*e));
        continue;
      }
    }
    const tree_entry entry{c.to->mode, c.path, c.to->hash};
    auto written = check_out_file(repo.objects(), tree.files, c.path, entry, known, true, std::nullopt);
    if (!written) return undo(done, written.error());
    table.put(std::move(*written));
  }
  (void)writers.stop();
  return {};
}

// Takes the changes as it goes, and with them the memory they hold; the
// entries of what it wrote go into the table, which the caller writes.
status reset_working_tree(repository& repo, working_tree& tree, const reset_plan& plan, change_list& changes,
                          entry_table& table, unsigned reading_threads) {
  if (reading_threads > 0 && !changes.empty() &&
      std::ranges::all_of(changes, [](const change& c) { return c.kind == change_kind::added; })) {
    return write_new_files(repo, tree, changes, table, reading_threads);
  }
  // The blobs of the files to write, in the order they are written, read
  // ahead on further threads; the files are still made one after another
  // here, and a blob whose read ahead fails is read here again, meeting
  // the failure as it would alone.
  std::vector<object_hash> blobs;
  if (reading_threads > 0) {
    for (const change& c : changes) {
      if (writes_file(c)) blobs.push_back(c.to->hash);
    }
  }
  blob_read_ahead ahead(repo.objects(), std::move(blobs), reading_threads);
  // What a change removes or writes lies at its path, below it, or (for a
  // removal) is the parent it empties.
  link_free_directories known;
  for (std::size_t done = 0; !changes.empty(); changes.drop_first(), ++done) {
    if (platform::interruption_requested()) return fail(interrupted_part_way());
    // The table grows as the changes shrink: what they held goes back now
    // and then, not to add to the table's high water mark.
    if (done % release_interval == release_interval - 1) platform::release_free_memory();
    const change c = changes[0];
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
    const std::optional<std::string> content = writes_file(c) ? ahead.next() : std::nullopt;
    const bool modified = c.kind == change_kind::modified;
    if (modified) TRY(tree.files.remove(c.path));
    TRY_ASSIGN(index_entry written,
               check_out_file(repo.objects(), tree.files, c.path, entry, known, !modified, content));
    table.put(std::move(written));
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

result<std::string> head_branch(const reference_store& references) {
  TRY(check_head_target(references));
  TRY_ASSIGN(const reference head, references.read_reference("HEAD"));
  return head.symbolic ? head.target : "HEAD";
}

status set_head_commit(const reference_store& references, const object_hash& commit) {
  TRY_ASSIGN(const std::string branch, head_branch(references));
  return references.set_reference(reference::hash_reference(branch, commit));
}

unsigned default_reading_threads() {
  // The writer stays the slower side with a few readers.
  constexpr unsigned most = 3;
  const unsigned processors = platform::available_processors();
  return processors <= 1 ? 0 : std::min(processors - 1, most);
}

namespace {

// The index step, then the working-tree step, then the index written again
// with the entries of the files written (in the next second where waiting
// for it costs less than git's reading those files again: racy_entries.hpp).
status reset_index_and_files(repository& repo, working_tree& tree, reset_plan plan,
                             std::optional<unsigned> reading_threads) {
  if (platform::interruption_requested()) return fail(interrupted_part_way());
  entry_table table = entry_table::from(std::move(plan.index));
  // Where the working-tree step makes the index changes themselves it puts
  // every entry the index step adds; otherwise the table must hold them.
  const bool same_changes = !plan.file_changes;
  TRY(reset_index(plan.index_changes, table, repo.files(), !same_changes, plan));
  change_list& file_changes = same_changes ? plan.index_changes : *plan.file_changes;
  const bool writes_paths = std::ranges::any_of(file_changes, [](const change& c) {
    return c.kind != change_kind::removed && c.to->mode != git_mode::submodule;
  });
  const auto files_began = wall_clock::now();
  TRY(reset_working_tree(repo, tree, plan, file_changes, table,
                         reading_threads ? *reading_threads : default_reading_threads()));
  if (writes_paths) std::this_thread::sleep_for(wait_before_index_write(files_began, wall_clock::now()));
  TRY(table.write(repo.files()));
  for (const std::string& directory : plan.emptied_directories) {
    auto entries = tree.files.read_directory(directory);
    if (entries && entries->empty()) TRY(tree.files.remove(directory));
  }
  return {};
}

}  // namespace

status merge_reset(repository& repo, working_tree& tree, reset_plan plan, std::optional<unsigned> reading_threads) {
  // What planning freed goes back before the reset's own tables are made.
  platform::release_free_memory();
  // From the record on, every point is one the next run can finish from.
  platform::hold_interruptions();
  if (platform::interruption_requested()) return fail(errors::interrupted);
  TRY_ASSIGN(const std::string branch, head_branch(repo.references()));
  TRY(write_reset_record(repo.files(), reset_record{branch, plan.old_commit, plan.commit}));
  TRY(set_head_commit(repo.references(), plan.commit));
  TRY(reset_index_and_files(repo, tree, std::move(plan), reading_threads));
  return remove_reset_record(repo.files());
}

}  // namespace pull
