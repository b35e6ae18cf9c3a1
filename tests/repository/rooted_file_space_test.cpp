/*
 * Tests for rooted_file_space, which resolves every name against a fixed root directory. Each name
 * is cleaned: backslashes count as slashes, empty and "." elements are dropped, and ".." is
 * applied. Any name that would climb above the root is refused with the boundary message, and
 * nothing on disk is touched. The fixture makes the root inside a temporary directory, and at()
 * forms the expected absolute paths. Further tests cover parent directories made with fixed modes
 * under the umask, error kinds and messages, renaming, removal, temporary files, links kept
 * verbatim, and directory listings in byte order.
 */
#include "repository/rooted_file_space.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::path_exists;
using testing::permissions_of;
using testing::read_file;
using testing::scoped_umask;
using testing::temp_dir;
using testing::tree_picture;
using testing::write_file;

// Every refused name, whichever operation it was given to, fails with exactly this message, and
// the tests compare it as text.
constexpr std::string_view boundary = "chroot boundary crossed";

// The root lies one level down in the temporary directory, so that anything
// that escapes it would show up next to it.
class RootedFileSpaceTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so outer already exists when root is formed from it;
  // root is created on disk in the body, after files has been built from its name.
  RootedFileSpaceTest() : root(outer / "root"), files(root) { std::filesystem::create_directory(root); }

  // Plain concatenation with no cleaning, so callers pass names already in clean form: at("a/b")
  // gives root + "/a/b".
  std::string at(const std::string& name) const { return root + "/" + name; }

  temp_dir outer;
  std::string root;
  rooted_file_space files;
};

// One row: the raw name given, whether it must be refused, and for an accepted name the cleaned
// result.
struct name_case {
  std::string_view name;
  bool refused;
  std::string_view names;  // the file named, relative to the root ("" the root itself)
};

TEST_F(RootedFileSpaceTest, NamesAreCleanedAndMayNotClimbOutOfTheRoot) {
  // Backslashes count as separators, so "..\\x" climbs. A leading slash or backslash is dropped
  // rather than read as absolute, so "/a/b" stays inside as a/b. Only whole ".." elements climb:
  // in "a/b/../../c/..d" the two ".." undo b and a, and "..d" is an ordinary name, giving c/..d.
  const name_case cases[] = {
      {"..", true, ""},
      {"../x", true, ""},
      {"..\\x", true, ""},
      {"..//x", true, ""},
      {"./../x", true, ""},
      {"a/../..", true, ""},
      {"a/../../b", true, ""},
      {"a\\..\\..\\b", true, ""},
      {"a/..\\../b", true, ""},
      {"a\\b/../../../c", true, ""},
      {"a/../b", false, "b"},
      {"a\\..\\b", false, "b"},
      {"a/..", false, ""},
      {".", false, ""},
      {"", false, ""},
      {"a/./b//c/", false, "a/b/c"},
      {"a\\b", false, "a/b"},
      {"/a/b", false, "a/b"},
      {"\\a", false, "a"},
      {"a/b/../../c/..d", false, "c/..d"},
  };
  for (const auto& c : cases) {
    // Names the failing row in any assertion message, since all rows share one loop body.
    SCOPED_TRACE(std::string(c.name));
    auto path = files.full_path(c.name);
    if (c.refused) {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().message(), boundary);
    } else {
      ASSERT_TRUE(path) << path.error().message();
      // An empty expected name means the root itself, which is what "a/..", "." and "" resolve to.
      EXPECT_EQ(*path, c.names.empty() ? root : at(std::string(c.names)));
    }
  }
}

TEST_F(RootedFileSpaceTest, AcceptedNameWithParentElementReachesTheSecondElement) {
  // The ".." cancels "a" before anything is made, so no directory a appears, only the file b.
  ASSERT_TRUE(files.create("a/../b"));
  EXPECT_TRUE(path_exists(at("b")));
  EXPECT_FALSE(path_exists(at("a")));
}

TEST_F(RootedFileSpaceTest, ClimbingNameTouchesNothing) {
  // An existing file inside the root means the calls that act on "../root/inside" cannot be
  // failing merely because it is missing.
  write_file(at("inside"), "kept");
  // Snapshot of the whole temporary directory, root included, so that afterwards no refused call
  // can have created, moved or removed anything unnoticed.
  const auto before = tree_picture(outer.path());
  const std::vector<std::pair<std::string_view, status>> calls = [&] {
    std::vector<std::pair<std::string_view, status>> out;
    // Reduces an expected value of any type to a plain status that keeps only the error, so
    // results of different calls fit one list.
    const auto as_status = [](const auto& r) { return r ? status() : status(std::unexpected(r.error())); };
    out.emplace_back("open", as_status(files.open("../escape/f")));
    out.emplace_back("create", as_status(files.create("../escape/f")));
    out.emplace_back("open_with_flags", as_status(files.open_with_flags(
                                            "a/../../escape/f", platform::open_read_write | platform::open_create, 0666)));
    out.emplace_back("stat", as_status(files.stat("..\\escape")));
    // The name "../root/inside" climbs out and comes back to an existing file; it is still
    // refused, so the check is on the name's elements, not on where the name ends up.
    out.emplace_back("link_stat", as_status(files.link_stat("../root/inside")));
    out.emplace_back("read_directory", as_status(files.read_directory("..")));
    out.emplace_back("make_directories", files.make_directories("../escape/d"));
    // Both ends of a rename are checked: a climbing source or a climbing target each refuses the
    // whole call.
    out.emplace_back("rename from", files.rename("../root/inside", "moved"));
    out.emplace_back("rename to", files.rename("inside", "../escape/moved"));
    out.emplace_back("remove", files.remove("../root/inside"));
    out.emplace_back("make_temporary_file", as_status(files.make_temporary_file("../escape", "tmp")));
    out.emplace_back("symbolic_link", files.symbolic_link("target", "../escape/link"));
    out.emplace_back("read_link", as_status(files.read_link("../root/inside")));
    return out;
  }();
  for (const auto& [operation, outcome] : calls) {
    SCOPED_TRACE(std::string(operation));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), boundary);
  }
  // Not even empty parent directories were left behind by the refused creating calls.
  EXPECT_EQ(tree_picture(outer.path()), before);
}

class RootedFileSpaceModeTest : public RootedFileSpaceTest, public ::testing::WithParamInterface<mode_t> {};

// Files are asked for with 0666 (or the given mode), directories always with
// 0755; the umask takes away what it masks and nothing else.
TEST_P(RootedFileSpaceModeTest, CreateMakesParentsAndAsksForFixedModes) {
  // Each expected mode is the requested one with the mask's bits cleared: with 027, 0755 gives
  // 0750 and 0666 gives 0640.
  const mode_t mask = GetParam();
  scoped_umask guard(mask);

  auto created = files.create("d1/d2/file");
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_TRUE(created->write("data"));
  ASSERT_TRUE(created->close());
  EXPECT_EQ(permissions_of(at("d1")), 0755 & ~mask);
  EXPECT_EQ(permissions_of(at("d1/d2")), 0755 & ~mask);
  EXPECT_EQ(permissions_of(at("d1/d2/file")), 0666 & ~mask);

  // A caller's mode replaces 0666 for the file only; with mask 027, 0777 becomes 0750, while the
  // parents still get 0755 & ~mask.
  auto wide = files.open_with_flags("w1/w2/file", platform::open_read_write | platform::open_create, 0777);
  ASSERT_TRUE(wide) << wide.error().message();
  EXPECT_EQ(permissions_of(at("w1")), 0755 & ~mask);
  EXPECT_EQ(permissions_of(at("w1/w2")), 0755 & ~mask);
  EXPECT_EQ(permissions_of(at("w1/w2/file")), 0777 & ~mask);

  // A backslash separates elements here too, so three nested directories are made.
  ASSERT_TRUE(files.make_directories("m1\\m2/m3"));
  for (const char* dir : {"m1", "m1/m2", "m1/m2/m3"}) EXPECT_EQ(permissions_of(at(dir)), 0755 & ~mask) << dir;

  auto temporary = files.make_temporary_file("t1/t2", "tmp_");
  ASSERT_TRUE(temporary) << temporary.error().message();
  EXPECT_EQ(permissions_of(at("t1/t2")), 0755 & ~mask);
  // 0600 is unchanged by both masks tested, since neither clears an owner bit; the returned name
  // is relative to the root.
  EXPECT_EQ(permissions_of(at(temporary->name)), 0600 & ~mask);
}

// A mask of 0 takes nothing away, and 027 clears group write and all bits for others, so each
// expectation is checked both unmasked and masked.
INSTANTIATE_TEST_SUITE_P(Umasks, RootedFileSpaceModeTest, ::testing::Values(mode_t{0}, mode_t{027}));

TEST_F(RootedFileSpaceTest, CreateEmptiesAnExistingFileAndOpenReadsIt) {
  write_file(at("f"), "old content");
  auto created = files.create("f");
  ASSERT_TRUE(created);
  // The file is emptied when create returns, before anything is written.
  EXPECT_EQ(read_file(at("f")), "");
  ASSERT_TRUE(created->write("new"));
  ASSERT_TRUE(created->close());

  auto opened = files.open("f");
  ASSERT_TRUE(opened);
  char buffer[16];
  auto n = opened->read(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buffer, *n), "new");
  // open gives a read-only handle, so a write through it must fail.
  EXPECT_FALSE(opened->write("x")) << "opened read only";

  auto missing = files.open("missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errors::not_exist));
  // The message carries the full path under the root, not only the name given.
  EXPECT_NE(missing.error().message().find(at("missing")), std::string::npos) << missing.error().message();
}

TEST_F(RootedFileSpaceTest, OpenWithFlagsMakesParentsOnlyWhenCreating) {
  // Without open_create, a missing parent is an ordinary not-found error and no directory is made
  // for it.
  auto plain = files.open_with_flags("p/q/file", platform::open_read_write, 0666);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().is(errors::not_exist));
  EXPECT_FALSE(path_exists(at("p")));

  write_file(at("x/existing"), "here");
  // The parent already exists; open_exclusive makes the open fail with exist, and the existing
  // content stays as it was.
  auto exclusive = files.open_with_flags("x/existing", platform::open_write | platform::open_create | platform::open_exclusive,
                                         0666);
  ASSERT_FALSE(exclusive);
  EXPECT_TRUE(exclusive.error().is(errors::exist));
  EXPECT_EQ(read_file(at("x/existing")), "here");
}

// Creating below a file fails as making the parent directories does; a
// directory standing at the name fails the open itself; deep missing
// parents are all made.
TEST_F(RootedFileSpaceTest, CreatingOpenFailsAsMakingTheParentsDoes) {
  // Flags for a creating, truncating write open, shared by the three cases below.
  constexpr unsigned create = platform::open_write | platform::open_create | platform::open_truncate;
  write_file(at("plain"), "kept");
  auto below_file = files.open_with_flags("plain/sub/file", create, 0644);
  ASSERT_FALSE(below_file);
  const auto made = files.make_directories("plain/sub");
  ASSERT_FALSE(made);
  // Equal messages show that the creating open fails while making the parents, with the very error
  // make_directories gives for the same path.
  EXPECT_EQ(below_file.error().message(), made.error().message());
  EXPECT_EQ(read_file(at("plain")), "kept");

  ASSERT_TRUE(files.make_directories("dir/inner"));
  auto on_directory = files.open_with_flags("dir", create, 0644);
  ASSERT_FALSE(on_directory);
  // The parent exists here, so the failure comes from the open itself; its message names the full
  // path, and the directory's contents are left alone.
  EXPECT_NE(on_directory.error().message().find(at("dir")), std::string::npos) << on_directory.error().message();
  EXPECT_TRUE(path_exists(at("dir/inner")));

  // Five levels of missing parents are all made by one open.
  auto deep = files.open_with_flags("d1/d2/d3/d4/d5/file", create, 0644);
  ASSERT_TRUE(deep) << deep.error().message();
  ASSERT_TRUE(deep->write("deep"));
  ASSERT_TRUE(deep->close());
  EXPECT_EQ(read_file(at("d1/d2/d3/d4/d5/file")), "deep");
}

TEST_F(RootedFileSpaceTest, MakeDirectoriesKeepsExistingOnesAndFailsOnAFile) {
  ASSERT_TRUE(files.make_directories("a/b"));
  write_file(at("a/b/keep"), "1");
  // Making existing directories again succeeds and leaves their contents alone.
  ASSERT_TRUE(files.make_directories("a/b"));
  EXPECT_EQ(read_file(at("a/b/keep")), "1");
  // An empty name means the root itself, which already exists.
  ASSERT_TRUE(files.make_directories(""));

  write_file(at("plain"), "");
  auto below_file = files.make_directories("plain/sub");
  ASSERT_FALSE(below_file);
  // at("plain/sub") starts with at("plain"), so this passes whether the message names the file or
  // the directory that was to be made.
  EXPECT_NE(below_file.error().message().find(at("plain")), std::string::npos) << below_file.error().message();
}

TEST_F(RootedFileSpaceTest, RenameMakesTargetParentsAndReplacesTheTarget) {
  write_file(at("from"), "moved");
  // The target's missing parents deep and deep/er are made, with the backslash read as a
  // separator.
  ASSERT_TRUE(files.rename("from", "deep\\er/to"));
  EXPECT_FALSE(path_exists(at("from")));
  EXPECT_EQ(read_file(at("deep/er/to")), "moved");

  write_file(at("second"), "new");
  // An existing target is replaced, not refused.
  ASSERT_TRUE(files.rename("second", "deep/er/to"));
  EXPECT_EQ(read_file(at("deep/er/to")), "new");
  EXPECT_FALSE(path_exists(at("second")));

  auto missing = files.rename("missing", "elsewhere");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errors::not_exist));
}

TEST_F(RootedFileSpaceTest, RemoveTakesOneFileOrOneEmptyDirectory) {
  write_file(at("dir/file"), "x");
  auto full = files.remove("dir");
  ASSERT_FALSE(full);
  // The message is "remove", the full path, and the system's text; the directory is not emptied
  // first.
  EXPECT_EQ(full.error().message(), "remove " + at("dir") + ": Directory not empty");
  ASSERT_TRUE(files.remove("dir/file"));
  EXPECT_FALSE(path_exists(at("dir/file")));
  ASSERT_TRUE(files.remove("dir"));
  EXPECT_FALSE(path_exists(at("dir")));

  // Removing a name that is already gone fails with not_exist rather than counting as done.
  auto missing = files.remove("dir");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errors::not_exist));
}

// The number part of a temporary name, or -1 when it is not plain decimal.
long long number_after(std::string_view name, std::string_view prefix) {
  // e.g. number_after("top-42", "top-") gives 42, while "top-", "top-4x" and "top--1" give -1:
  // from_chars into an unsigned type takes no sign, and the end check refuses trailing bytes.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return -1;
  std::string_view digits = name.substr(prefix.size());
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
  if (value > 4294967295ULL) return -1;
  return static_cast<long long>(value);
}

TEST_F(RootedFileSpaceTest, TemporaryFileIsNewAndNamedRelativeToTheRoot) {
  // tmp_pack_1 has the prefix and a numeric suffix, so the pattern allows it; the check after the
  // loop shows it was never reused or emptied.
  write_file(at("objects/pack/tmp_pack_1"), "existing");
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    // The directory is given with a backslash, yet the returned name uses slashes and is relative
    // to the root, as in objects/pack/tmp_pack_ followed by digits.
    auto t = files.make_temporary_file("objects\\pack", "tmp_pack_");
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_GE(number_after(t->name, "objects/pack/tmp_pack_"), 0) << t->name;
    // Fifty calls must give fifty different names; a repeat would mean one file was handed out
    // twice.
    EXPECT_TRUE(names.insert(t->name).second) << "name given twice: " << t->name;
    // Open for reading and writing, and empty: a new file.
    ASSERT_TRUE(t->file.write("written"));
    // What was written is already visible through the file's path on disk.
    EXPECT_EQ(read_file(at(t->name)), "written");
    ASSERT_TRUE(t->file.seek(0, platform::seek_origin::start));
    char buffer[16];
    auto n = t->file.read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string_view(buffer, *n), "written");
  }
  EXPECT_EQ(read_file(at("objects/pack/tmp_pack_1")), "existing");

  // An empty directory means the root itself, so the name is just the prefix and a number.
  auto at_top = files.make_temporary_file("", "top-");
  ASSERT_TRUE(at_top);
  EXPECT_GE(number_after(at_top->name, "top-"), 0) << at_top->name;
  EXPECT_TRUE(path_exists(at(at_top->name)));
}

// Reads a link's stored target straight from the system, apart from the code under test. It
// returns a marker text when readlink fails, and a target longer than the buffer comes back cut to
// 4096 bytes.
std::string raw_link_target(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return "<not a link>";
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Targets are stored and read back as given, absolute ones too: a link's
// content is never made to point elsewhere.
TEST_F(RootedFileSpaceTest, SymbolicLinkKeepsItsTargetAsGiven) {
  // Targets include absolute ones and ones that would climb out of the root; only the link's own
  // name is checked against the root, never its target.
  const std::pair<std::string_view, std::string_view> links[] = {
      {"target/file", "links/relative"}, {"../up/file", "links/up"},     {"/abs/file", "links/absolute"},
      {"/abs/./x/../file", "links/uncleaned"}, {"/../../etc/passwd", "links/climbing"}, {"/", "links/root"},
  };
  for (const auto& [target, link] : links) {
    SCOPED_TRACE(std::string(link));
    ASSERT_TRUE(files.symbolic_link(target, link));
    // The bytes on disk equal the target given, with no "." or ".." removed and no root prefix
    // added.
    EXPECT_EQ(raw_link_target(at(std::string(link))), target);
    auto reported = files.read_link(link);
    ASSERT_TRUE(reported) << reported.error().message();
    EXPECT_EQ(*reported, target);
    // link_stat describes the link itself, so even a link whose target does not exist reports
    // symbolic_link.
    auto st = files.link_stat(link);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind, platform::file_kind::symbolic_link);
  }
  // A link made by another program with an absolute target inside the root.
  std::filesystem::create_symlink(root + "/made/elsewhere", at("links/foreign"));
  auto foreign = files.read_link("links/foreign");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(*foreign, root + "/made/elsewhere");

  write_file(at("links/target/file"), "through the link");
  // stat follows the link: links/relative points to target/file, resolved from links/, which now
  // holds the 16-byte text written above.
  auto followed = files.stat("links/relative");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->kind, platform::file_kind::regular);
  EXPECT_EQ(followed->size, 16u);

  // An existing name is never replaced by a new link; the call fails with exist.
  auto existing = files.symbolic_link("other", "links/relative");
  ASSERT_FALSE(existing);
  EXPECT_TRUE(existing.error().is(errors::exist));
  // read_link on a regular file fails.
  auto not_a_link = files.read_link("links/target/file");
  ASSERT_FALSE(not_a_link);
}

TEST_F(RootedFileSpaceTest, ReadDirectoryGivesEntriesInAscendingByteOrder) {
  // The names differ in case and punctuation, and one starts with a byte above 0x7f, so byte order
  // can be told apart from case-insensitive or locale order.
  for (const char* name : {"z", "\xc3\xa9", "a-b", "B", "a.b", "_", "a"}) write_file(at(std::string("dir/") + name), "");
  std::filesystem::create_directory(at("dir/a0"));
  std::filesystem::create_symlink("z", at("dir/link"));

  auto entries = files.read_directory("dir");
  ASSERT_TRUE(entries) << entries.error().message();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // Byte order puts 'B' (0x42) before '_' (0x5f) before the lowercase letters, and '-' (0x2d)
  // before '.' (0x2e) before '0' (0x30), so "a" < "a-b" < "a.b" < "a0"; the name starting above
  // 0x7f comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "a-b", "a.b", "a0", "link", "z", "\xc3\xa9"}));
  // Positions 2, 5 and 6 hold a, a0 and link; link reports its own kind, not that of the file z it
  // points to.
  EXPECT_EQ((*entries)[2].kind, platform::file_kind::regular);
  EXPECT_EQ((*entries)[5].kind, platform::file_kind::directory);
  EXPECT_EQ((*entries)[6].kind, platform::file_kind::symbolic_link);

  auto missing = files.read_directory("nowhere");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errors::not_exist));
}

}  // namespace
}  // namespace pull
