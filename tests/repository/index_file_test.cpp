// The index file against the indexes that git writes and reads, and against
// damaged files.
#include "repository/index_file.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "base/sha1.hpp"
#include "repository/disk_state.hpp"
#include "support/byte_fields.hpp"
#include "support/test_support.hpp"

namespace pull {

// Lets gtest print an index_entry when a comparison fails: the mode in octal, the hash, the stage,
// the first 40 bytes of the name with its full length, both times, the ids, the size and whichever
// of the two flags are set.
void PrintTo(const index_entry& e, std::ostream* os) {
  *os << std::oct << e.mode << std::dec << " " << e.hash.hex() << " " << int(e.stage) << " " << e.name.substr(0, 40)
      << " (" << e.name.size() << " bytes) c " << e.ctime.seconds << ":" << e.ctime.nanoseconds << " m "
      << e.mtime.seconds << ":" << e.mtime.nanoseconds << " dev " << e.dev << " ino " << e.ino << " uid " << e.uid
      << " gid " << e.gid << " size " << e.size << (e.intent_to_add ? " intent-to-add" : "")
      << (e.skip_worktree ? " skip-worktree" : "");
}

namespace {

using namespace std::string_literals;
using testing::git;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// The blob "a\n", which every working copy below holds.
const object_hash blob_a = testing::hash_of("78981922613b2afb6025042ff6bd878ac1994e85");

// The entries of the index as `git ls-files --stage --debug` shows them.
std::vector<index_entry> git_entries(const std::string& work) {
  // core.quotePath=false makes git print names with bytes above 0x7f as they are, so they compare
  // with the names read from the index. Each entry comes as a line of mode, hash and stage, then a
  // tab and the name, followed by five indented debug lines read below.
  std::istringstream out(git(work, {"-c", "core.quotePath=false", "ls-files", "--stage", "--debug"}));
  std::vector<index_entry> entries;
  std::string line;
  while (std::getline(out, line)) {
    index_entry e;
    const std::size_t tab = line.find('\t');
    e.name = line.substr(tab + 1);
    std::istringstream head(line.substr(0, tab));
    std::string hex;
    unsigned stage = 0;
    // The mode is octal and the stage decimal, so the base is switched between the reads; the hash
    // stays hex text for hash_of.
    head >> std::oct >> e.mode >> hex >> std::dec >> stage;
    e.hash = testing::hash_of(hex);
    e.stage = static_cast<std::uint8_t>(stage);
    std::string times[2], ids, owner, size;
    std::getline(out, times[0]);
    std::getline(out, times[1]);
    std::getline(out, ids);
    std::getline(out, owner);
    std::getline(out, size);
    // flags is read in hex; bits 29 and 30 are the two that this parser maps to intent_to_add and
    // skip_worktree.
    unsigned seconds[2], nanoseconds[2], flags = 0;
    std::sscanf(times[0].c_str(), "  ctime: %u:%u", &seconds[0], &nanoseconds[0]);
    std::sscanf(times[1].c_str(), "  mtime: %u:%u", &seconds[1], &nanoseconds[1]);
    e.ctime = {seconds[0], nanoseconds[0]};
    e.mtime = {seconds[1], nanoseconds[1]};
    // Each debug line carries two fields separated by a tab, which the formats match literally.
    std::sscanf(ids.c_str(), "  dev: %u\tino: %u", &e.dev, &e.ino);
    std::sscanf(owner.c_str(), "  uid: %u\tgid: %u", &e.uid, &e.gid);
    std::sscanf(size.c_str(), "  size: %u\tflags: %x", &e.size, &flags);
    e.intent_to_add = (flags & 1u << 29) != 0;
    e.skip_worktree = (flags & 1u << 30) != 0;
    entries.push_back(std::move(e));
  }
  return entries;
}

// read_index and write_index find the file as index under this root, so rooting at .git reaches
// the working copy's index.
rooted_file_space repository_of(const std::string& work) { return rooted_file_space(work + "/.git"); }

std::string index_bytes(const std::string& work) { return read_file(work + "/.git/index"); }

// The content of the extension `name` found in the file's bytes.
std::optional<std::string> extension_in(const std::string& bytes, std::string_view name) {
  // Takes the first place the four-letter name occurs anywhere in the bytes. The big-endian 32-bit
  // size follows the name, and the content starts 8 bytes after the name's first byte.
  const std::size_t at = bytes.find(name);
  if (at == std::string::npos) return std::nullopt;
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<std::uint8_t>(bytes[at + 4 + i]);
  return bytes.substr(at + 8, size);
}

// A path of `length` bytes in directories of 200 bytes.
std::string long_path(std::size_t length, char letter) {
  // Example: for 4,095 bytes the loop adds 200 letters and a slash 20 times (4,020 bytes),
  // stopping once one more would reach the length, and 75 f's end the path. For 201 bytes or fewer
  // the whole path is f's.
  std::string path;
  while (path.size() + 201 < length) path += std::string(200, letter) + "/";
  return path + std::string(length - path.size(), 'f');
}

// Nested files, an executable, a symbolic link, a submodule and names of 1,
// 2 and 4,095 bytes (the longest that git can still look at in the working
// tree), added with `git add`.
void make_working_copy(const std::string& work) {
  git(work, {"init", "-q"});
  write_file(work + "/a", "a\n");
  write_file(work + "/ab", "ab\n");
  write_file(work + "/dir/sub/nested.txt", "nested\n");
  write_file(work + "/dir/other.txt", "other\n");
  write_file(work + "/run.sh", "#!/bin/sh\n");
  // Mode 0755 makes git record the file as 100755.
  std::filesystem::permissions(work + "/run.sh", std::filesystem::perms(0755));
  std::filesystem::create_symlink("dir/other.txt", work + "/link");
  write_file(work + "/sub/s", "s\n");
  // sub is a repository of its own with a commit, so git add . records it as a submodule entry;
  // advice.addEmbeddedRepo=false silences git's warning about it.
  git(work + "/sub", {"init", "-q"});
  git(work + "/sub", {"add", "s"});
  git(work + "/sub", {"commit", "-qm", "s"});
  git(work, {"-c", "advice.addEmbeddedRepo=false", "add", "."});
  // --cacheinfo adds an entry with no file behind it and reuses blob_a's hash, so the 4,095-byte
  // name needs no deep directories on disk.
  git(work, {"update-index", "--add", "--cacheinfo", "100644," + blob_a.hex() + "," + long_path(4095, 'd')});
}

// A merge of two branches that both changed "c", left in conflict.
void make_conflict(const std::string& work) {
  git(work, {"init", "-q"});
  write_file(work + "/a", "a\n");
  write_file(work + "/c", "base\n");
  git(work, {"add", "."});
  git(work, {"commit", "-qm", "base"});
  git(work, {"checkout", "-qb", "other"});
  write_file(work + "/c", "theirs\n");
  git(work, {"commit", "-qam", "theirs"});
  git(work, {"checkout", "-q", "master"});
  write_file(work + "/c", "ours\n");
  git(work, {"commit", "-qam", "ours"});
  // Both branches changed c, so the merge exits nonzero and leaves c at stages 1, 2 and 3.
  EXPECT_NE(testing::run({"git", "merge", "-q", "other"}, work).exit_status, 0);
}

// One way of making an index with git, and what reading it and writing it back must give.
struct scenario {
  std::string name;
  std::function<void(const std::string&)> make;
  // version is the version read_index must report; tree, resolve_undo and end_of_entries say
  // whether the TREE, REUC and EOIE extensions are in git's file.
  std::uint32_t version;
  bool tree, resolve_undo, end_of_entries;
  std::string write_as_read;  // the failure of writing the record back as read
  std::string write_as_v2;    // the same with its version set to 2
  bool same_bytes;            // git's file and the one written back are equal
};

// Built once and shared by both tests that loop over the scenarios.
const std::vector<scenario>& scenarios() {
  static const std::vector<scenario> all = {
      {"version 2 after git add", make_working_copy, 2, false, false, false, "", "", true},
      {"version 3 with skip-worktree and intent-to-add",
       [](const std::string& work) {
         make_working_copy(work);
         // skip-worktree and the intent-to-add entry made by add -N need extended flags, so git
         // writes version 3. Both writes back fail because the entries still carry the flags after
         // the version is set to 2.
         git(work, {"update-index", "--skip-worktree", "ab"});
         write_file(work + "/new.txt", "new\n");
         git(work, {"add", "-N", "new.txt"});
       },
       3, false, false, false, "unsupported version", "unsupported version", false},
      {"version 4",
       [](const std::string& work) {
         make_working_copy(work);
         // Here only the version stops the write as read; once the version is set to 2, the same
         // entries can be written.
         git(work, {"update-index", "--index-version", "4"});
       },
       4, false, false, false, "unsupported version", "", false},
      {"cache tree after a commit",
       [](const std::string& work) {
         make_working_copy(work);
         git(work, {"commit", "-qm", "one"});
         git(work, {"write-tree"});
       },
       2, true, false, false, "", "", false},
      {"cache tree and end of entries",
       [](const std::string& work) {
         make_working_copy(work);
         git(work, {"commit", "-qm", "one"});
         // --force-write-index makes git rewrite the file even with nothing changed, so the EOIE
         // extension gets added.
         git(work, {"-c", "index.recordEndOfIndexEntries=true", "update-index", "--force-write-index"});
       },
       2, true, false, true, "", "", false},
      {"unresolved conflict", make_conflict, 2, true, false, false, "", "", false},
      {"resolved conflict",
       [](const std::string& work) {
         make_conflict(work);
         write_file(work + "/c", "resolved\n");
         // Adding the resolved file replaces the three stages with one and keeps the old ones in
         // the REUC extension.
         git(work, {"add", "c"});
       },
       2, true, true, false, "", "", false},
  };
  return all;
}

// For each scenario, the record must match git's own listing and keep each extension's bytes as
// they appear in the file. Then every prefix of the file, from empty to one byte short, must fail
// as EOF or unexpected EOF.
TEST(IndexFileTest, ReadsWhatGitWrites) {
  for (const scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    temp_dir dir;
    s.make(dir.path());
    const std::string bytes = index_bytes(dir.path());
    auto record = read_index(repository_of(dir.path()));
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(record->version, s.version);
    EXPECT_EQ(record->entries, git_entries(dir.path()));
    // Each row pairs an extension name, whether git's file should hold it, and the index_record
    // member that must hold its content or nothing.
    const std::tuple<const char*, bool, std::optional<std::string> index_record::*> extensions[] = {
        {"TREE", s.tree, &index_record::tree},
        {"REUC", s.resolve_undo, &index_record::resolve_undo},
        {"EOIE", s.end_of_entries, &index_record::end_of_index_entries},
    };
    for (const auto& [name, present, kept] : extensions) {
      ASSERT_EQ(extension_in(bytes, name).has_value(), present) << name;
      EXPECT_EQ((*record).*kept, extension_in(bytes, name)) << name;
    }
    // Cut anywhere, the file ends too early.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      // A new file each time: emptying and rewriting one waits for the disk.
      std::filesystem::remove(dir / ".git/index");
      // n = 0 leaves an empty file, which DamagedFilesFailWithTheirText also expects to fail as
      // EOF.
      write_file(dir / ".git/index", bytes.substr(0, n));
      auto cut = read_index(repository_of(dir.path()));
      ASSERT_FALSE(cut) << n;
      ASSERT_TRUE(cut.error().message() == "EOF" || cut.error().message() == "unexpected EOF")
          << n << ": " << cut.error().message();
    }
  }
}

// The first write keeps the version read and the second forces version 2; each is checked against
// the failure the scenario expects. A version 2 file that was written must read back the same in
// git and here, with git status and fsck agreeing.
TEST(IndexFileTest, WritesVersion2ThatGitReads) {
  for (const scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    temp_dir dir;
    s.make(dir.path());
    const rooted_file_space files = repository_of(dir.path());
    // Taken before any write, so the status after the rewrite can be compared with it.
    const std::string status_before = git(dir.path(), {"status", "--porcelain=v2"});
    const std::string bytes_before = index_bytes(dir.path());
    auto record = read_index(files);
    ASSERT_TRUE(record) << record.error().message();

    auto as_read = write_index(files, *record);
    EXPECT_EQ(as_read ? "" : as_read.error().message(), s.write_as_read);
    // This second write also runs after a successful first one, and then replaces the file that
    // write produced.
    record->version = 2;
    auto as_v2 = write_index(files, *record);
    EXPECT_EQ(as_v2 ? "" : as_v2.error().message(), s.write_as_v2);
    if (!as_v2) {
      // Only the version 3 scenario fails here, and its first write failed too, so the file must
      // still hold git's bytes.
      EXPECT_EQ(index_bytes(dir.path()), bytes_before);
      continue;
    }
    EXPECT_EQ(git_entries(dir.path()), record->entries);
    auto again = read_index(files);
    ASSERT_TRUE(again) << again.error().message();
    // The three extensions come back empty: writing keeps the entries and drops TREE, REUC and
    // EOIE.
    EXPECT_EQ(*again, (index_record{2, record->entries, {}, {}, {}}));
    // Only the plain version 2 scenario gives git's bytes again; the others differ by their
    // version or by the extensions dropped.
    EXPECT_EQ(index_bytes(dir.path()) == bytes_before, s.same_bytes);
    EXPECT_EQ(git(dir.path(), {"status", "--porcelain=v2"}), status_before);
    git(dir.path(), {"fsck", "--no-progress"});
  }
}

// git ls-files -v prints a lowercase tag for an assume-unchanged entry and an uppercase one
// otherwise. So h before and H after show that the bit does not survive a read and a write.
TEST(IndexFileTest, AssumeValidBitIsLostOnWriting) {
  temp_dir dir;
  make_working_copy(dir.path());
  git(dir.path(), {"update-index", "--assume-unchanged", "a"});
  EXPECT_EQ(git(dir.path(), {"ls-files", "-v", "a"}), "h a\n");
  auto record = read_index(repository_of(dir.path()));
  ASSERT_TRUE(record) << record.error().message();
  ASSERT_TRUE(write_index(repository_of(dir.path()), *record));
  EXPECT_EQ(git(dir.path(), {"ls-files", "-v", "a"}), "H a\n");
}

// An entry for blob_a, whose content is two bytes, with nanoseconds of 5 and 999,999,999 so both
// ends of their range are written and read.
index_entry entry_named(std::string name, std::uint8_t stage = 0) {
  index_entry e;
  e.name = std::move(name);
  e.mode = 0100644;
  e.hash = blob_a;
  e.stage = stage;
  e.ctime = {1700000000, 5};
  e.mtime = {1700000001, 999999999};
  e.size = 2;
  return e;
}

// Each entry takes a multiple of 8 bytes, from 1 to 8 of them NULs after its
// name; the flags hold the name's length up to 0xFFF. The entry "z" after it
// is read from where the padding ends.
TEST(IndexFileTest, EntryLayoutOfEveryNameLength) {
  // Example: a 62-byte fixed part plus a 1-byte name is 63 bytes, padded to 64 with one NUL. A
  // 2-byte name makes exactly 64, so a whole 8 more NULs take it to 72. A 4,094-byte name gives
  // 4,156, padded to 4,160. From 4,095 bytes on, the flags hold 0xfff instead of the length.
  const struct {
    std::size_t name_length;
    std::size_t entry_size;
    std::uint16_t length_flags;
  } cases[] = {
      {1, 64, 1}, {2, 72, 2}, {9, 72, 9}, {10, 80, 10}, {4094, 4160, 4094}, {4095, 4160, 0xfff}, {5000, 5064, 0xfff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_length);
    temp_dir dir;
    git(dir.path(), {"init", "-q"});
    const index_record record{2, {entry_named(long_path(c.name_length, 'd')), entry_named("z")}, {}, {}, {}};
    ASSERT_TRUE(write_index(repository_of(dir.path()), record));
    const std::string bytes = index_bytes(dir.path());
    // The file is the 12-byte header, the long entry, 64 bytes for z and the 20-byte checksum, so
    // any wrong padding shows in the size.
    ASSERT_EQ(bytes.size(), 12 + c.entry_size + 64 + 20);
    // The flags are the big-endian 16-bit field at bytes 60 and 61 of the entry; with stage 0, the
    // expected value is the length bits alone.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[12 + 60]) << 8 | static_cast<std::uint8_t>(bytes[12 + 61]),
              c.length_flags);
    EXPECT_EQ(bytes.substr(12 + 62 + c.name_length, c.entry_size - 62 - c.name_length),
              std::string(c.entry_size - 62 - c.name_length, '\0'));
    EXPECT_EQ(git_entries(dir.path()), record.entries);
    EXPECT_EQ(read_index(repository_of(dir.path())), record);
  }
}

TEST(IndexFileTest, WritesEntriesSortedByNameWithTheirStagesAndTimes) {
  temp_dir dir;
  git(dir.path(), {"init", "-q"});
  // These are given out of order. Written sorted by name bytes, B (0x42) comes before b.txt and
  // b/x ('.' is 0x2e, '/' is 0x2f), and the stages of c stay in order. é, whose bytes start at
  // 0xc3, comes last.
  std::vector<index_entry> entries = {entry_named("c", 1), entry_named("c", 2), entry_named("c", 3),
                                      entry_named("b/x"), entry_named("b.txt"), entry_named("\xc3\xa9"),
                                      entry_named("B")};
  // Zero times, which must read back as not set.
  entries[4].ctime = {};  // not set
  entries[4].mtime = {};
  entries[5].mtime = {0, 1};
  entries[6].mtime = {(std::int64_t(1) << 32) + 5, 7};  // after 2106: the low 32 bits
  entries[3].mtime = {9223372036, 854775807};           // the last time that can be written
  ASSERT_TRUE(write_index(repository_of(dir.path()), index_record{2, entries, {}, {}, {}}));

  std::vector<index_entry> expected = {entries[6], entries[4], entries[3], entries[0],
                                       entries[1], entries[2], entries[5]};
  expected[0].mtime = {5, 7};
  // 9,223,372,036 is twice 2^32 plus 633,437,444, so only that remainder of the seconds is stored,
  // while the nanoseconds stay whole.
  expected[2].mtime = {9223372036 % (std::int64_t(1) << 32), 854775807};
  EXPECT_EQ(git_entries(dir.path()), expected);
  auto record = read_index(repository_of(dir.path()));
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(record->entries, expected);
  // entries[1] of the result is b.txt, whose zero times read back as not set.
  EXPECT_FALSE(record->entries[1].ctime.is_set());
  EXPECT_FALSE(record->entries[1].mtime.is_set());
}

TEST(IndexFileTest, RecordsThatCannotBeWrittenLeaveTheFileAsItWas) {
  // A time fails when it is before 1970, or when its seconds and nanoseconds together pass
  // 9,223,372,036,854,775,807 nanoseconds, the largest signed 64-bit count. The intent-to-add and
  // skip-worktree flags fail with the same message as a version other than 2.
  const struct {
    const char* name;
    std::function<void(index_record&)> change;
    const char* failure;
  } cases[] = {
      {"version 3", [](index_record& r) { r.version = 3; }, "unsupported version"},
      {"version 4", [](index_record& r) { r.version = 4; }, "unsupported version"},
      {"version 1", [](index_record& r) { r.version = 1; }, "unsupported version"},
      {"intent-to-add", [](index_record& r) { r.entries[1].intent_to_add = true; }, "unsupported version"},
      {"skip-worktree", [](index_record& r) { r.entries[1].skip_worktree = true; }, "unsupported version"},
      {"a time before 1970", [](index_record& r) { r.entries[1].ctime = {-1, 999999999}; },
       "negative timestamps are not allowed"},
      {"one nanosecond after the last time", [](index_record& r) { r.entries[1].mtime = {9223372036, 854775808}; },
       "negative timestamps are not allowed"},
      {"the largest seconds", [](index_record& r) { r.entries[0].mtime = {std::numeric_limits<std::int64_t>::max(), 0}; },
       "negative timestamps are not allowed"},
  };
  temp_dir dir;
  make_conflict(dir.path());
  const rooted_file_space files = repository_of(dir.path());
  const auto before = testing::tree_picture(dir / ".git");
  const auto record = read_index(files);
  ASSERT_TRUE(record) << record.error().message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so each case changes only the record read from the conflict.
    index_record changed = *record;
    c.change(changed);
    auto written = write_index(files, changed);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.failure);
    EXPECT_EQ(testing::tree_picture(dir / ".git"), before);
    // The same entries handed one at a time.
    auto handed = write_sorted_index(files, changed.version, changed.entries.size(),
                                     [&](const index_entry_visit& visit) -> status {
                                       for (const index_entry& e : changed.entries) TRY(visit(e));
                                       return {};
                                     });
    ASSERT_FALSE(handed);
    EXPECT_EQ(handed.error().message(), c.failure);
    EXPECT_EQ(testing::tree_picture(dir / ".git"), before);
  }
}

// Entries handed one at a time, enough of them to be written in several
// pieces, give the bytes that the whole record gives; git reads them.
TEST(IndexFileTest, EntriesHandedOneAtATimeGiveTheSameFile) {
  // 5,000 entries spread over seven directories, plus one with a 5,000-byte name, are sorted by
  // name in std::string order, that is by bytes, before either write.
  temp_dir dir;
  git(dir.path(), {"init", "-q"});
  const rooted_file_space files = repository_of(dir.path());
  std::vector<index_entry> entries;
  for (int i = 0; i < 5000; ++i) {
    entries.push_back(entry_named("d" + std::to_string(i % 7) + "/file-" + std::to_string(i)));
    // Different sizes keep the entries from differing only by name.
    entries.back().size = static_cast<std::uint32_t>(i);
  }
  entries.push_back(entry_named(long_path(5000, 'e')));
  std::ranges::sort(entries, {}, &index_entry::name);
  ASSERT_TRUE(write_index(files, index_record{2, entries, {}, {}, {}}));
  const std::string whole = index_bytes(dir.path());
  ASSERT_GT(whole.size(), std::size_t(3) * 65536);
  // Removed so that the second write makes the file afresh and the comparison is of its bytes
  // alone.
  std::filesystem::remove(dir / ".git/index");
  ASSERT_TRUE(write_sorted_index(files, 2, entries.size(), [&](const index_entry_visit& visit) -> status {
    for (const index_entry& e : entries) TRY(visit(e));
    return {};
  }));
  EXPECT_EQ(index_bytes(dir.path()), whole);
  EXPECT_EQ(git_entries(dir.path()), entries);
}

// Makes writes beyond `limit` bytes of a file fail while it lives.
class file_size_limit {
 public:
  // SIGXFSZ is ignored because a process that writes past RLIMIT_FSIZE otherwise gets that signal
  // and dies; with the signal ignored, the write fails with an error instead.
  explicit file_size_limit(rlim_t limit) {
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    // The soft limit may not exceed the hard one, so a larger limit, such as RLIM_INFINITY, stays
    // at the hard limit.
    lowered.rlim_cur = std::min(limit, previous_.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores the limit and then the signal handler, so nothing after the object's life is cut
  // short.
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = nullptr;
};

// Tests two ways the write fails after it has started. Either the file size limit stops it after
// 1,000 bytes, or the index is a directory holding a file, so the last rename onto it fails.
// Either way the .git picture must be as it was.
TEST(IndexFileTest, FailedWriteLeavesTheOldIndex) {
  // One 5,000-byte name makes the file well over the 1,000-byte limit.
  const index_record large{2, {entry_named(long_path(5000, 'x'))}, {}, {}, {}};
  const struct {
    const char* name;
    std::function<void(const std::string& work)> prepare;
    rlim_t file_size_limit;
    const char* failure_begins;
  } cases[] = {
      {"a write cut short", [](const std::string&) {}, 1000, "write "},
      {"a rename that fails",
       [](const std::string& work) {
         std::filesystem::remove(work + "/.git/index");
         write_file(work + "/.git/index/kept", "kept");
       },
       RLIM_INFINITY, "rename "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    make_conflict(dir.path());
    c.prepare(dir.path());
    const auto before = testing::tree_picture(dir / ".git");
    status written;
    {
      // Scoped so that the limit is lifted before the checks below.
      const file_size_limit limit(c.file_size_limit);
      written = write_index(repository_of(dir.path()), large);
    }
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with(c.failure_begins)) << written.error().message();
    EXPECT_EQ(testing::tree_picture(dir / ".git"), before);
  }
}

// A missing index reads as an empty version 2 record. Writing that record makes a 32-byte file:
// DIRC, version 2, count 0 and the SHA-1 of those 12 bytes.
TEST(IndexFileTest, MissingIndexIsEmptyAndTheFirstWriteMakesIt) {
  temp_dir dir;
  git(dir.path(), {"init", "-q"});
  const rooted_file_space files = repository_of(dir.path());
  auto missing = read_index(files);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, index_record{});
  EXPECT_EQ(missing->version, 2u);
  {
    // With umask 0, the mode the file is made with shows in full, 0666.
    testing::scoped_umask mask(0);
    ASSERT_TRUE(write_index(files, *missing));
  }
  const std::string header = "DIRC\0\0\0\2\0\0\0\0"s;
  const object_hash sum = sha1::of(header);
  EXPECT_EQ(index_bytes(dir.path()), header + std::string(reinterpret_cast<const char*>(sum.bytes.data()), 20));
  EXPECT_EQ(testing::permissions_of(dir / ".git/index"), 0666u);
  EXPECT_EQ(git(dir.path(), {"ls-files", "--stage"}), "");
  EXPECT_EQ(read_index(files), index_record{});

  std::filesystem::remove(dir / ".git/index");
  // A directory where the index should be does not count as missing, so reading fails, and the
  // message names the path.
  std::filesystem::create_directory(dir / ".git/index");
  auto unreadable = read_index(files);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().message().find(dir / ".git/index"), std::string::npos)
      << unreadable.error().message();
}

using testing::be32;
using testing::with_trailer;

// A version 4 index of entries given as the encoded number of bytes they
// drop from the previous name and the rest of their name.
std::string version4_index(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Each entry is 62 zero bytes, except for the big-endian mode 0100644 at offset 24. Then come
  // the prefix count, the rest of the name and a NUL, with no padding after it.
  std::string body = "DIRC" + be32(4) + be32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [dropped, rest] : entries) {
    std::string fields(62, '\0');
    fields.replace(24, 4, be32(0100644));
    body += fields + dropped + rest + '\0';
  }
  return with_trailer(body);
}

// Returns the names read or, on failure, a single element holding the error message, so both
// outcomes compare the same way.
std::vector<std::string> names_read(const std::string& bytes) {
  temp_dir dir;
  write_file(dir / "index", bytes);
  auto record = read_index(rooted_file_space(dir.path()));
  if (!record) return {record.error().message()};
  std::vector<std::string> names;
  for (const auto& e : record->entries) names.push_back(e.name);
  return names;
}

// Example, a count in two bytes: 80 00 is read as ((0 + 1) << 7) | 0 = 128, not 0, so 128 of the
// 200 x's are dropped and 72 stay before y. In the first case the count of 3 is ignored, and abd
// is abc less one byte plus d.
TEST(IndexFileTest, Version4NamesFromThePreviousName) {
  const std::string x200(200, 'x');
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> names;  // or the failure
  } cases[] = {
      {"the first entry's count is ignored", version4_index({{"\x03", "abc"}, {"\x01", "d"}}), {"abc", "abd"}},
      {"a count in two bytes", version4_index({{"\x00"s, x200}, {"\x80\x00"s, "y"}}), {x200, std::string(72, 'x') + "y"}},
      {"the whole previous name dropped", version4_index({{"\x00"s, "abc"}, {"\x03", "z"}}), {"abc", "z"}},
      {"more than the previous name", version4_index({{"\x00"s, "a"}, {"\x02", "b"}}),
       {"invalid index entry name prefix length"}},
      {"a count too large for any name", version4_index({{"\x00"s, "a"}, {std::string(12, '\xff') + "\x7f", "b"}}),
       {"invalid index entry name prefix length"}},
      {"cut inside the count", version4_index({{"\x80"s, ""}}).substr(0, 12 + 62 + 1), {"unexpected EOF"}},
      {"cut inside the name", version4_index({{"\x00"s, "abc"}}).substr(0, 12 + 62 + 3), {"unexpected EOF"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_read(c.bytes), c.names) << c.name;
}

// Writes a valid two-entry file, then damages it one way per case and checks read_index's message.
// As the table shows, a cut between reads gives EOF and a cut inside one gives unexpected EOF: 12
// and 16 bytes give EOF, while 10 and 55 bytes give unexpected EOF.
TEST(IndexFileTest, DamagedFilesFailWithTheirText) {
  temp_dir dir;
  // Entries "a" at 12 (64 bytes) and "ab" at 76 (72 bytes), the checksum at 148.
  ASSERT_TRUE(write_index(rooted_file_space(dir.path()), index_record{2, {entry_named("a"), entry_named("ab")}, {}, {}, {}}));
  const std::string valid = read_file(dir / "index");
  ASSERT_EQ(valid.size(), 168u);
  const std::string entries = valid.substr(0, 148);
  // Replaces the big-endian word at at: offset 4 holds the version and offset 8 the entry count.
  const auto with_word = [&](std::size_t at, std::uint32_t v) {
    std::string b = valid;
    b.replace(at, 4, be32(v));
    return b;
  };
  // Flips the low bit of one byte, so the checksum no longer matches, whether that byte is in an
  // entry or in the checksum itself.
  const auto flipped = [&](std::size_t at) {
    std::string b = valid;
    b[at] = static_cast<char>(b[at] ^ 1);
    return b;
  };
  // Follows the entries with one extension (its name, big-endian size and content) and a new
  // checksum over all of it.
  const auto with_extension = [&](const std::string& name, const std::string& content) {
    return with_trailer(entries + name + be32(static_cast<std::uint32_t>(content.size())) + content);
  };
  // Twenty raw bytes, the size of a hash, for where TREE and REUC contents need one.
  const std::string hash(20, 'h');
  const struct {
    const char* name;
    std::string bytes;
    const char* failure;
  } cases[] = {
      {"empty file", "", "EOF"},
      {"cut inside the signature", valid.substr(0, 2), "unexpected EOF"},
      {"signature only", valid.substr(0, 4), "EOF"},
      {"another signature", "DIRX" + valid.substr(4), "malformed index signature file"},
      {"version 1", with_word(4, 1), "unsupported version"},
      {"version 5", with_word(4, 5), "unsupported version"},
      {"version 2^32-1", with_word(4, 0xffffffff), "unsupported version"},
      {"cut inside the entry count", valid.substr(0, 10), "unexpected EOF"},
      {"header only", valid.substr(0, 12), "EOF"},
      {"cut between two fields", valid.substr(0, 16), "EOF"},
      {"cut inside an entry's hash", valid.substr(0, 12 + 40 + 3), "unexpected EOF"},
      {"cut inside a name", valid.substr(0, 76 + 62 + 1), "unexpected EOF"},
      {"cut inside the padding", valid.substr(0, 143), "unexpected EOF"},
      {"ends after the entries", entries, "EOF"},
      {"one byte after the entries", valid.substr(0, 149), "unexpected EOF"},
      {"three bytes after the entries", valid.substr(0, 151), "unexpected EOF"},
      {"four bytes of the checksum", valid.substr(0, 152), "unexpected EOF"},
      {"cut inside the checksum", valid.substr(0, 167), "unexpected EOF"},
      {"a changed checksum byte", flipped(160), "invalid checksum"},
      {"a changed entry byte", flipped(20), "invalid checksum"},
      {"an entry count far beyond the file", with_word(8, 0xffffffff), "EOF"},
      {"an untracked-cache extension", with_extension("UNTR", "anything"), "invalid checksum"},
      {"an extension longer than the file", with_extension("TREE", "").replace(152, 4, be32(0xffffffff)),
       "unexpected EOF"},
      {"an extension cut short", with_extension("REUC", "c\0" "0\0" "0\0" "0\0"s).substr(0, 158), "unexpected EOF"},
      {"a tree entry count that is no number", with_extension("TREE", "\0x 0\n"s),
       "TREE extension: parsing \"x\": invalid syntax"},
      {"an empty tree entry count", with_extension("TREE", "\0 0\n"s), "TREE extension: parsing \"\": invalid syntax"},
      {"a tree subtree count out of range", with_extension("TREE", "\0" "1 2147483648\n"s + hash),
       "TREE extension: parsing \"2147483648\": value out of range"},
      {"a tree hash cut short", with_extension("TREE", "\0" "1 0\n"s + hash.substr(5)), "TREE extension: unexpected EOF"},
      {"a tree count without its line feed", with_extension("TREE", "\0" "1 0"s), "TREE extension: unexpected EOF"},
      {"a resolve-undo mode that is not octal", with_extension("REUC", "c\0" "100648\0" "0\0" "0\0"s + hash),
       "REUC extension: parsing \"100648\": invalid syntax"},
      {"a resolve-undo mode out of range", with_extension("REUC", "c\0" "40000000000\0" "0\0" "0\0"s + hash),
       "REUC extension: parsing \"40000000000\": value out of range"},
      {"a resolve-undo hash missing", with_extension("REUC", "c\0" "100644\0" "0\0" "0\0"s), "REUC extension: EOF"},
      {"an end-of-entries extension cut short", with_extension("EOIE", be32(148)), "EOIE extension: EOF"},
  };
  // One file is rewritten per case, and read_index must fail with exactly the listed message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "index", c.bytes);
    auto record = read_index(rooted_file_space(dir.path()));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(), c.failure);
  }
}

// The cache tree's root has entry count -1 and one subtree, and only the subtree d (2 entries, 0
// subtrees) is followed by a hash. In REUC, entry a with modes 100644, 0 and 100755 has two
// hashes, and b with three zero modes has none. EOIE holds 76, where the entries end, and 20
// bytes. Bytes after the checksum do not make reading fail, and each content is kept exactly.
TEST(IndexFileTest, WellFormedExtensionsAndTrailingBytes) {
  temp_dir dir;
  ASSERT_TRUE(write_index(rooted_file_space(dir.path()), index_record{2, {entry_named("a")}, {}, {}, {}}));
  // The header and the one 64-byte entry, without the checksum.
  const std::string entries = read_file(dir / "index").substr(0, 76);
  const std::string tree = "\0" "-1 1\n" "d\0" "2 0\n"s + std::string(20, 'h');
  const std::string resolve_undo = "a\0" "100644\0" "0\0" "100755\0"s + std::string(40, 'h') + "b\0" "0\0" "0\0" "0\0"s;
  const std::string end = be32(76) + std::string(20, 'e');
  const std::string body = entries + "TREE" + be32(static_cast<std::uint32_t>(tree.size())) + tree + "REUC" +
                           be32(static_cast<std::uint32_t>(resolve_undo.size())) + resolve_undo + "EOIE" + be32(24) + end;
  write_file(dir / "index", with_trailer(body) + "bytes after the checksum");
  auto record = read_index(rooted_file_space(dir.path()));
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(*record, (index_record{2, {entry_named("a")}, tree, resolve_undo, end}));
}

// The path c is found at the stage 2 entry, the first of its two in record order, and a backslash
// matches a slash. A directory, a different case or an empty path finds nothing.
TEST(IndexFileTest, FindsTheFirstEntryOfAPath) {
  const index_record record{2, {entry_named("dir/a"), entry_named("c", 2), entry_named("c", 1)}, {}, {}, {}};
  const struct {
    const char* path;
    std::optional<std::size_t> found;
  } cases[] = {
      {"dir/a", 0}, {"dir\\a", 0}, {"c", 1}, {"dir", std::nullopt}, {"DIR/a", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto entry = find_index_entry(record, c.path);
    if (c.found) {
      EXPECT_EQ(entry, record.entries[*c.found]) << c.path;
    } else {
      ASSERT_FALSE(entry) << c.path;
      EXPECT_EQ(entry.error().message(), "entry not found") << c.path;
    }
  }
}

}  // namespace
}  // namespace pull
