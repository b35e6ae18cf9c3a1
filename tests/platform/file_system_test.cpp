// The POSIX side of the platform layer against real files.
#include "platform/file_system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "platform/probe_process.hpp"
#include "platform/process.hpp"
#include "support/http_servers.hpp"
#include "support/test_support.hpp"

namespace pull::platform {
namespace {

using pull::testing::temp_dir;
using pull::testing::write_file;

// Repeated slashes and "." are dropped, and so is a trailing slash. ".." cancels the element
// before it. Above the root it is dropped ("/a/../../b" gives "/b"), but in a relative path it is
// kept ("a/../.." gives ".."). An empty path gives ".".
TEST(CleanPath, Table) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},           {"/", "/"},           {"a//b/./c/", "a/b/c"}, {"/a/../../b", "/b"},
      {"a/../..", ".."},   {"../a/b/..", "../a"}, {"/a/b/..", "/a"},     {"./", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_path(c.in), c.out) << c.in;
}

TEST(AbsolutePath, RelativeAndEmptyUseTheCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // An empty path is the current directory itself. A relative path is joined to that directory and
  // then cleaned, so "x/../y/" gives the directory followed by "/y".
  EXPECT_EQ(absolute_path("").value(), std::string(cwd));
  EXPECT_EQ(absolute_path("x/../y/").value(), std::string(cwd) + "/y");
  EXPECT_EQ(absolute_path("/a//b/.").value(), "/a/b");
}

TEST(Files, ErrorsNameOperationPathAndReason) {
  temp_dir dir;
  auto f = open_file(dir / "missing", open_read, 0);
  ASSERT_FALSE(f);
  // Messages take the form "<operation> <path>: <system reason>", with an error kind that can be
  // tested alongside.
  EXPECT_EQ(f.error().message(), "open " + (dir / "missing") + ": No such file or directory");
  EXPECT_TRUE(f.error().is(errors::not_exist));
  // A directory on the path that is really a file counts as missing too.
  write_file(dir / "file", "x");
  // A regular file used as a directory gives ENOTDIR, which is classed as not_exist.
  auto below = stat_path(dir / "file/inner");
  ASSERT_FALSE(below);
  EXPECT_TRUE(below.error().is(errors::not_exist));
  // open_create with open_exclusive fails on an existing file, with the error kind exist.
  auto twice = open_file(dir / "file", open_read_write | open_create | open_exclusive, 0600);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().is(errors::exist));
}

TEST(Files, ReadWriteSeekTruncateStat) {
  temp_dir dir;
  auto f = open_file(dir / "f", open_read_write | open_create | open_truncate, 0666);
  ASSERT_TRUE(f);
  // After the write the offset is 11. The seek moves it to 6, the read takes "world", and the next
  // read at the end of the file returns 0.
  ASSERT_TRUE(f->write("hello world"));
  ASSERT_EQ(f->seek(6, seek_origin::start).value(), 6u);
  char buf[16];
  ASSERT_EQ(f->read(std::span<char>(buf, 5)).value(), 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f->read(std::span<char>(buf, 5)).value(), 0u);
  // read_at reads at the given offset, 0 here, and gets "hello".
  ASSERT_EQ(f->read_at(std::span<char>(buf, 5), 0).value(), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Truncating to 5 leaves "hello", so stat reports a size of 5.
  ASSERT_TRUE(f->truncate(5));
  auto st = f->stat();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 5u);
  EXPECT_EQ(st->kind, file_kind::regular);
  EXPECT_GT(st->modification_time, 0);
  EXPECT_GT(st->change_time, 0);
  EXPECT_TRUE(f->close());
  EXPECT_FALSE(f->is_open());
}

// What git records of a file: the fields of lstat, the inode change time
// (not the birth time) as ctime.
void expect_as_lstat(const file_status& st, const std::string& path) {
  // Times are compared in nanoseconds, seconds × 1000000000 plus nanoseconds; for example, 2 s and
  // 500 ns gives 2000000500.
  struct stat want {};
  ASSERT_EQ(::lstat(path.c_str(), &want), 0) << path;
  EXPECT_EQ(st.size, static_cast<std::uint64_t>(want.st_size)) << path;
  EXPECT_EQ(st.modification_time, want.st_mtim.tv_sec * 1000000000 + want.st_mtim.tv_nsec) << path;
  EXPECT_EQ(st.change_time, want.st_ctim.tv_sec * 1000000000 + want.st_ctim.tv_nsec) << path;
  EXPECT_EQ(st.device, want.st_dev) << path;
  EXPECT_EQ(st.inode, want.st_ino) << path;
  EXPECT_EQ(st.user, want.st_uid) << path;
  EXPECT_EQ(st.group, want.st_gid) << path;
}

TEST(Files, StatusHoldsWhatLstatGives) {
  temp_dir dir;
  write_file(dir / "f", "content");
  ASSERT_TRUE(create_symbolic_link("f", dir / "link"));
  // A change of the inode alone: the change time moves past the
  // modification time and the birth time.
  ::usleep(20000);
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0600), 0);
  for (const char* name : {"f", "link"}) {
    // link_stat_path does not follow the link, so for "link" it must give the link's own lstat
    // fields, not those of f.
    auto st = link_stat_path(dir / name);
    ASSERT_TRUE(st);
    expect_as_lstat(*st, dir / name);
  }
  auto opened = open_file(dir / "f", open_read, 0);
  ASSERT_TRUE(opened);
  auto st = opened->stat();
  ASSERT_TRUE(st);
  expect_as_lstat(*st, dir / "f");
  auto listed = directory::open(dir.path());
  ASSERT_TRUE(listed);
  auto entries = listed->list();
  ASSERT_TRUE(entries);
  // The listing holds f and link, and each entry's status must match lstat of that entry.
  ASSERT_EQ(entries->size(), 2u);
  for (const directory_entry_status& e : *entries) expect_as_lstat(e.status, dir / e.name);
}

TEST(Directories, ListingIsInByteOrderWithKinds) {
  temp_dir dir;
  // The order is by unsigned byte: "B" (0x42) comes before "_" (0x5F), which comes before "a"
  // (0x61). "a" comes before "a.lock" because it is a prefix of it. "é" starts with byte 0xC3, so
  // it sorts last. That puts "dir" at index 5 and "link" at index 6.
  for (const char* name : {"b", "B", "a", "\xc3\xa9", "_", "a.lock"}) write_file(dir / name, "");
  ASSERT_TRUE(make_directory(dir / "dir"));
  ASSERT_TRUE(create_symbolic_link("a", dir / "link"));
  auto entries = read_directory(dir.path());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "a.lock", "b", "dir", "link", "\xc3\xa9"}));
  EXPECT_EQ((*entries)[5].kind, file_kind::directory);
  EXPECT_EQ((*entries)[6].kind, file_kind::symbolic_link);
}

TEST(Directories, MadeWithMode0755AndRemovedAsATree) {
  temp_dir dir;
  // With a umask of 0, the mode seen is exactly the one make_directories asks for. Creating an
  // existing tree a second time succeeds.
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(make_directories(dir / "a/b/c"));
  ASSERT_TRUE(make_directories(dir / "a/b/c"));
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(::stat((dir / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // make_directory fails on an existing directory, and remove_path fails on a directory that is
  // not empty. remove_tree succeeds on a path that is already gone.
  EXPECT_FALSE(make_directory(dir / "a"));
  write_file(dir / "a/b/c/file", "x");
  EXPECT_FALSE(remove_path(dir / "a/b"));
  ASSERT_TRUE(remove_tree(dir / "a"));
  EXPECT_FALSE(pull::testing::path_exists(dir / "a"));
  EXPECT_TRUE(remove_tree(dir / "a"));
}

TEST(Files, RenameReplacesItsTarget) {
  temp_dir dir;
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  ASSERT_TRUE(rename_path(dir / "from", dir / "to"));
  EXPECT_EQ(pull::testing::read_file(dir / "to"), "new");
  EXPECT_FALSE(pull::testing::path_exists(dir / "from"));
}

// The handle open on the replaced file keeps it.
TEST(Files, RenameReplacesATargetHeldOpen) {
  temp_dir dir;
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  auto held = open_file(dir / "to", open_read, 0);
  ASSERT_TRUE(held);
  ASSERT_TRUE(rename_path(dir / "from", dir / "to"));
  EXPECT_EQ(pull::testing::read_file(dir / "to"), "new");
  char buf[8];
  // The held handle still reads the three bytes of the old content.
  ASSERT_EQ(held->read(std::span<char>(buf, sizeof buf)).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "old");
}

TEST(Files, TryLockFailsWhileAnotherOpenOfThisOrAnotherProcessHoldsTheLock) {
  temp_dir dir;
  write_file(dir / "lock", "");
  auto first = open_file(dir / "lock", open_read_write, 0);
  auto second = open_file(dir / "lock", open_read_write, 0);
  ASSERT_TRUE(first && second);
  // Locks belong to each open of the file. A second open in the same process fails to take the
  // lock while the first open holds it, and gets it once the first open is closed. A held lock
  // gives false, not an error.
  ASSERT_EQ(first->try_lock().value(), true);
  EXPECT_EQ(second->try_lock().value(), false);
  ASSERT_TRUE(first->close());
  EXPECT_EQ(second->try_lock().value(), true);
  ASSERT_TRUE(second->close());

  auto mine = open_file(dir / "lock", open_read_write, 0);
  ASSERT_TRUE(mine);
  // The probe keeps the lock until its standard input ends. Waiting for it to exit makes sure the
  // lock is released before the last try_lock.
  probe_process holder({"hold-lock", dir / "lock"});
  ASSERT_EQ(holder.read_line(), "locked");
  EXPECT_EQ(mine->try_lock().value(), false);
  holder.close_input();
  ASSERT_EQ(holder.wait(), 0);
  EXPECT_EQ(mine->try_lock().value(), true);
}

TEST(Files, IsAtPathUntilThePathIsRenamedOverOrRemoved) {
  const struct {
    const char* name;
    std::function<void(const temp_dir&)> change;
    bool at_path;
  } cases[] = {
      {"left alone", [](const temp_dir&) {}, true},
      {"written", [](const temp_dir& d) { write_file(d / "f", "more"); }, true},
      {"renamed over", [](const temp_dir& d) { ASSERT_TRUE(rename_path(d / "g", d / "f")); }, false},
      {"removed", [](const temp_dir& d) { ASSERT_TRUE(remove_path(d / "f")); }, false},
      {"removed, its directory too", [](const temp_dir& d) { ASSERT_TRUE(remove_tree(d / "d")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "f", "f");
    write_file(dir / "g", "g");
    ASSERT_TRUE(make_directory(dir / "d"));
    write_file(dir / "d/f", "f");
    auto f = open_file(dir / "f", open_read, 0);
    auto below = open_file(dir / "d/f", open_read, 0);
    ASSERT_TRUE(f && below);
    c.change(dir);
    // Both handles must still be at their paths for the result to be true. In the tree case f
    // stays at its path, but d/f is removed.
    EXPECT_EQ(f->is_at_path().value() && below->is_at_path().value(), c.at_path);
  }
}

TEST(Files, SyncOfAFileAndADirectory) {
  temp_dir dir;
  auto f = open_file(dir / "f", open_write | open_create, 0644);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("x"));
  EXPECT_TRUE(f->sync());
  EXPECT_TRUE(sync_directory(dir.path()));
  // sync_directory opens the directory first, so a missing directory fails with an "open" message.
  auto missing = sync_directory(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "missing") + ": No such file or directory");
}

// Nothing on POSIX holds a file against its removal.
TEST(Files, AccessChecksBeforeAChange) {
  temp_dir dir;
  write_file(dir / "f", "x");
  auto held = open_file(dir / "f", open_read_write, 0);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->try_lock().value(), true);
  // check_file_removable succeeds on a file that is locked and held open, and on a missing path.
  // check_directory_writable fails on a missing directory with an "access" message of kind
  // not_exist.
  EXPECT_TRUE(check_file_removable(dir / "f"));
  EXPECT_TRUE(check_file_removable(dir / "missing"));
  EXPECT_TRUE(check_directory_writable(dir.path()));
  auto missing = check_directory_writable(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "access " + (dir / "missing") + ": No such file or directory");
  EXPECT_TRUE(missing.error().is(errors::not_exist));
}

// Inside a private mount namespace the directory is mounted over itself,
// read-only; the check there is the probe's.
TEST(Files, DirectoryOnAReadOnlyMountIsNotWritable) {
  if (!pull::testing::namespaces_available()) GTEST_SKIP() << "no private mount namespace here";
  temp_dir dir;
  // Within the namespace the script mounts the directory read-only over itself, then replaces the
  // shell with the probe ($2) running check-writable. The probe prints the failure and exits 1,
  // while outside the namespace the same directory still checks as writable.
  const auto checked = pull::testing::run_in_namespace(
      {}, {}, "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\" check-writable \"$1\"",
      {dir.path(), PLATFORM_PROBE});
  EXPECT_EQ(checked.output, "access " + dir.path() + ": Read-only file system\n");
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_EQ(check_directory_writable(dir.path()).has_value(), true);
}

TEST(SymbolicLinks, CreateReadAndStatWithAndWithoutFollowing) {
  temp_dir dir;
  write_file(dir / "target", "12345");
  ASSERT_TRUE(create_symbolic_link("target", dir / "link"));
  EXPECT_EQ(read_symbolic_link(dir / "link").value(), "target");
  // stat_path follows the link to its five-byte target, and link_stat_path does not. Creating the
  // link a second time fails, and not with privilege_not_held.
  EXPECT_EQ(stat_path(dir / "link")->kind, file_kind::regular);
  EXPECT_EQ(stat_path(dir / "link")->size, 5u);
  EXPECT_EQ(link_stat_path(dir / "link")->kind, file_kind::symbolic_link);
  auto again = create_symbolic_link("target", dir / "link");
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().is(errors::privilege_not_held));
}

// The system would take such a path as cut short at the NUL byte, and so
// reach another file; every call fails instead and touches nothing.
TEST(Files, PathsHoldingNulNameNoFile) {
  temp_dir dir;
  write_file(dir / "a", "x");
  const std::string nul(1, '\0');
  const std::string cut = dir / "a" + nul + "b";
  auto st = stat_path(cut);
  ASSERT_FALSE(st);
  // The NUL is refused as EINVAL ("Invalid argument"), which is not classed as not_exist.
  EXPECT_EQ(st.error().message(), "stat " + cut + ": Invalid argument");
  EXPECT_FALSE(st.error().is(errors::not_exist));
  EXPECT_FALSE(link_stat_path(cut));
  EXPECT_FALSE(open_file(cut, open_read, 0));
  EXPECT_FALSE(open_file(cut, open_read_write | open_create | open_truncate, 0666));
  EXPECT_FALSE(read_directory(dir.path() + nul + "x"));
  EXPECT_FALSE(directory::open(dir.path() + nul + "x"));
  auto listed = directory::open(dir.path());
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->open_file("a" + nul + "b"));
  EXPECT_FALSE(read_symbolic_link(cut));
  EXPECT_FALSE(make_directory(dir / "d" + nul + "x"));
  EXPECT_FALSE(make_directories(dir / "d" + nul + "x/y"));
  EXPECT_FALSE(create_symbolic_link("a", dir / "l" + nul + "x"));
  EXPECT_FALSE(rename_path(dir / "a", dir / "r" + nul + "x"));
  EXPECT_FALSE(rename_path(cut, dir / "r"));
  EXPECT_FALSE(remove_path(cut));
  EXPECT_FALSE(remove_tree(cut));
  // Every call above has failed: "a" keeps its content, and none of d, l or r exists.
  EXPECT_EQ(pull::testing::read_file(dir / "a"), "x");
  for (const char* made : {"d", "l", "r"}) EXPECT_FALSE(pull::testing::path_exists(dir / made)) << made;
}

TEST(Process, EnvironmentAndRandomNumbers) {
  ::setenv("PULL_TEST_EMPTY", "", 1);
  ::unsetenv("PULL_TEST_UNSET");
  // A variable set to an empty value gives "", while an unset variable gives nullopt.
  EXPECT_EQ(environment_variable("PULL_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(environment_variable("PULL_TEST_UNSET"), std::nullopt);
  bool differs = false;
  const auto first = random_number().value();
  // Up to eight more draws are taken, and the check passes as soon as one of them differs from the
  // first.
  for (int i = 0; i < 8 && !differs; ++i) differs = random_number().value() != first;
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace pull::platform
