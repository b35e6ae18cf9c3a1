// Tree objects: their format, and reading and searching the trees that git
// writes.
#include "repository/tree.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using namespace std::string_literals;
using testing::git;
using testing::temp_dir;
using testing::write_file;
using testing::trim;

// The raw hash bytes as they sit in a tree entry, right after the zero byte that ends the name.
std::string raw(const object_hash& h) { return std::string(h.bytes.begin(), h.bytes.end()); }

// "mode name hex" of each entry.
std::string shown(const std::vector<tree_entry>& entries) {
  std::ostringstream out;
  // Modes print in octal as tree objects write them, e.g. 0100644 prints as 100644, one line per
  // entry.
  for (const tree_entry& e : entries) out << std::oct << e.mode << " " << e.name << " " << e.hash.hex() << "\n";
  return out.str();
}

// Two fixed hashes that need not name any object: they fill entries in hand-made content and stand
// for trees that are missing.
const object_hash h1 = testing::hash_of("0123456789abcdef0123456789abcdef01234567");
const object_hash h2 = testing::hash_of("fedcba9876543210fedcba9876543210fedcba98");

struct decode_case {
  std::string content;
  std::optional<std::string> entries;  // as shown(), or a failure
  // Only read when entries is empty, as the error message expected.
  std::string failure;
};

TEST(DecodeTreeTest, Table) {
  // An entry is an octal mode, a space, a name up to a zero byte, then the raw hash; empty content
  // is a valid tree with no entries. The failing rows show which check fires: a non-octal digit
  // ('a' or '8'), a space with nothing before it, and no space before the zero byte or the end
  // ("100644a", "100644", the trailing "1"). Also a name without its zero byte, 19 hash bytes, and
  // a mode too large. Names may hold blanks, since only the first space ends the mode.
  const decode_case cases[] = {
      {"", "", ""},
      {"100644 a.txt\0"s + raw(h1), "100644 a.txt " + h1.hex() + "\n", ""},
      {"40000 dir\0"s + raw(h1) + "120000 l\0"s + raw(h2) + "160000 m\0"s + raw(h1),
       "40000 dir " + h1.hex() + "\n120000 l " + h2.hex() + "\n160000 m " + h1.hex() + "\n", ""},
      {"100644 with blank\0"s + raw(h2), "100644 with blank " + h2.hex() + "\n", ""},
      {"10064a a\0"s + raw(h1), std::nullopt, "malformed tree object: mode is not octal"},
      {"100644a\0"s + raw(h1), std::nullopt, "malformed tree object: entry without a mode"},
      {"100648 a\0"s + raw(h1), std::nullopt, "malformed tree object: mode is not octal"},
      {" a\0"s + raw(h1), std::nullopt, "malformed tree object: empty mode"},
      {"77777777777 a\0"s + raw(h1), std::nullopt, "malformed tree object: mode out of range"},
      {"100644", std::nullopt, "malformed tree object: entry without a mode"},
      {"100644 a", std::nullopt, "malformed tree object: entry name without its end"},
      {"100644 a\0"s + raw(h1).substr(0, 19), std::nullopt, "malformed tree object: entry hash cut short"},
      {"100644 a\0"s + raw(h1) + "1", std::nullopt, "malformed tree object: entry without a mode"},
  };
  for (const decode_case& c : cases) {
    auto entries = decode_tree(c.content);
    if (c.entries) {
      ASSERT_TRUE(entries) << entries.error().message();
      EXPECT_EQ(shown(*entries), *c.entries);
    } else {
      ASSERT_FALSE(entries) << c.failure;
      EXPECT_EQ(entries.error().message(), c.failure);
    }
  }
}

class TreeReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh repository made by git: a file at the top, one in dir, one in
    // dir/sub, and dir.x, whose name starts like the directory dir.
    git(dir.path(), {"init", "-q", "wc"});
    write_file(wc + "/a", "a\n");
    write_file(wc + "/dir/b", "b\n");
    write_file(wc + "/dir/sub/c", "c\n");
    write_file(wc + "/dir.x", "x\n");
    git(wc, {"add", "."});
    git(wc, {"commit", "-q", "-m", "one"});
    // The hash of the commit's top tree, where find_tree_entry starts.
    root = rev("HEAD^{tree}");
  }

  // Asks git for the hash that a revision expression names, such as HEAD:dir/b.
  object_hash rev(const std::string& name) { return testing::hash_of(trim(git(wc, {"rev-parse", name}))); }

  temp_dir dir;
  std::string wc = dir / "wc";
  // Built during construction, before SetUp runs git init, so the store is given the path of a
  // .git directory that does not yet exist.
  object_store objects{rooted_file_space(wc + "/.git")};
  object_hash root;
};

TEST_F(TreeReadingTest, EntriesAreThoseGitLists) {
  for (const std::string tree : {"HEAD^{tree}", "HEAD:dir", "HEAD:dir/sub"}) {
    auto entries = read_tree(objects, rev(tree));
    ASSERT_TRUE(entries) << entries.error().message();
    std::string listed;
    for (const tree_entry& e : *entries) {
      std::ostringstream line;
      // Formats each entry the way ls-tree is asked to below: mode, hash, a tab, then the name.
      line << std::oct << e.mode << " " << e.hash.hex() << "\t" << e.name << "\n";
      listed += line.str();
    }
    // git pads the directory mode to six digits; the object holds five.
    std::string expected = git(wc, {"ls-tree", "--format=%(objectmode) %(objectname)\t%(path)", tree});
    // Each pass erases one zero and searches again from the start, until no padded mode is left.
    for (std::size_t at; (at = expected.find("040000 ")) != std::string::npos;) expected.erase(at, 1);
    EXPECT_EQ(listed, expected) << tree;
  }
}

TEST_F(TreeReadingTest, MissingTreesAndOtherObjectsAreNoDirectory) {
  // A hash naming no object, a blob and a commit all fail alike: only a tree object counts as a
  // directory.
  for (const object_hash& h : {h1, rev("HEAD:a"), rev("HEAD")}) {
    auto entries = read_tree(objects, h);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message(), "directory not found");
  }
}

struct find_case {
  std::string path;
  std::uint32_t mode;   // of the entry found, whose hash git names
  std::string failure;  // or the failure
};

TEST_F(TreeReadingTest, FindTreeEntryTable) {
  // Paths are split at slashes and followed from root. An empty path or a missing last element
  // gives entry not found. A missing or non-tree element before the last (nodir, the file a, the
  // file c) gives directory not found. dir.x is found as its own entry, apart from dir.
  const find_case cases[] = {
      {"a", 0100644, ""},
      {"dir", 040000, ""},
      {"dir/b", 0100644, ""},
      {"dir/sub", 040000, ""},
      {"dir/sub/c", 0100644, ""},
      {"dir.x", 0100644, ""},
      {"missing", 0, "entry not found"},
      {"dir/missing", 0, "entry not found"},
      {"", 0, "entry not found"},
      {"nodir/b", 0, "directory not found"},
      {"a/b", 0, "directory not found"},
      {"dir/sub/c/d", 0, "directory not found"},
  };
  for (const find_case& c : cases) {
    auto entry = find_tree_entry(objects, root, c.path);
    if (c.failure.empty()) {
      ASSERT_TRUE(entry) << c.path << ": " << entry.error().message();
      EXPECT_EQ(entry->hash, rev("HEAD:" + c.path)) << c.path;
      // For a path with no slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is
      // the expected name.
      EXPECT_EQ(entry->name, c.path.substr(c.path.rfind('/') + 1));
      EXPECT_EQ(entry->mode, c.mode) << c.path;
    } else {
      ASSERT_FALSE(entry) << c.path;
      EXPECT_EQ(entry.error().message(), c.failure) << c.path;
    }
  }
}

TEST_F(TreeReadingTest, FindInAMissingRootIsNoDirectory) {
  // A root naming no object fails with the same message read_tree gives for a missing tree.
  auto entry = find_tree_entry(objects, h1, "a");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message(), "directory not found");
}

}  // namespace
}  // namespace pull
