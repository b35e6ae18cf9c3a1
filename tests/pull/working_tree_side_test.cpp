// The working tree as a comparison side: the walk that lists and hashes
// ahead on several threads gives what the one-thread walk gives, changes,
// failures and listings alike.
#include "pull/working_tree_side.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pull/compare_sides.hpp"
#include "pull/ignore_rules.hpp"
#include "pull/index_side.hpp"
#include "pull/tree_comparison.hpp"
#include "repository/disk_state.hpp"
#include "repository/index_file.hpp"
#include "repository/repository.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::temp_dir;
using testing::write_file;

// The threads, and the bytes of listings they hold ahead of the walk: 0 and
// a few directories' worth make them wait for the walk.
struct threads_case {
  unsigned threads;
  std::size_t listed_ahead = default_listed_ahead;
};
constexpr threads_case thread_counts[] = {{2}, {3}, {8}, {3, 0}, {8, 2048}};

const char* const submodule_commit = "1111111111111111111111111111111111111111";
const char* const other_commit = "2222222222222222222222222222222222222222";

// "K path mode mode hash hash" of each change, in the walk's order.
std::vector<std::string> detailed(const std::vector<change>& changes) {
  std::vector<std::string> out;
  for (const change& c : changes) {
    const auto side = [](const std::optional<change_entry>& e) {
      return e ? std::to_string(e->mode) + " " + e->hash.hex() : std::string("- -");
    };
    const char kind = c.kind == change_kind::added ? 'A' : c.kind == change_kind::removed ? 'D' : 'M';
    out.push_back(std::string(1, kind) + " " + c.path + " " + side(c.from) + " " + side(c.to));
  }
  return out;
}

// The changes from the index to the working tree and back, or the failure's
// text, with the working tree walked on the given number of threads.
struct outcome {
  std::vector<std::string> to_working_tree;
  std::vector<std::string> to_index;
  bool operator==(const outcome&) const = default;
};

void make_fifo(const std::string& path, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), mode), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class WorkingTreeSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    git(dir.path(), {"init", "-q", "wc"});
    // Enough directories that several threads share them out.
    for (int d = 0; d < 24; ++d) {
      const std::string top = wc + "/d" + std::to_string(10 + d);
      for (int f = 0; f < 6; ++f) write_file(top + "/f" + std::to_string(f) + ".txt", "file " + std::to_string(f));
      write_file(top + "/deep/er/x.txt", "x" + std::to_string(d));
    }
    write_file(wc + "/a.txt", "a\n");
    write_file(wc + "/b.txt", "b\n");
    write_file(wc + "/run.sh", "#!/bin/sh\n");
    fs::permissions(wc + "/run.sh", fs::perms(0755));
    write_file(wc + "/dir/c.txt", "c\n");
    write_file(wc + "/dir/sub/d.txt", "d\n");
    fs::create_symlink("a.txt", wc + "/link");
    fs::create_symlink("b.txt", wc + "/link2");
    write_file(wc + "/.gitignore", "*.log\n");
    write_file(wc + "/d12/.gitignore", "ignored/\n!keep.log\n");
    write_file(wc + "/kept.log", "log\n");
    git(wc, {"add", "."});
    git(wc, {"add", "-f", "kept.log"});
    git(wc, {"update-index", "--add", "--cacheinfo", std::string("160000,") + submodule_commit + ",sub"});
    git(wc, {"update-index", "--add", "--cacheinfo", std::string("160000,") + submodule_commit + ",sub2"});
    git(wc, {"commit", "-q", "-m", "one"});
  }

  // Changes of every kind the walk tells apart.
  void change_everything() {
    write_file(wc + "/a.txt", "changed\n");                        // modified
    fs::permissions(wc + "/b.txt", fs::perms(0755));                // mode change
    fs::remove(wc + "/d11/f3.txt");                                 // removed
    write_file(wc + "/d13/new.txt", "new\n");                       // added
    write_file(wc + "/d14/newdir/more/n.txt", "n\n");               // added below a new directory
    fs::remove(wc + "/d15/f0.txt");                                 // file -> directory
    write_file(wc + "/d15/f0.txt/inside", "i\n");
    fs::remove_all(wc + "/d16/deep");                               // directory -> file
    write_file(wc + "/d16/deep", "flat\n");
    fs::remove(wc + "/link");                                       // link retargeted
    fs::create_symlink("b.txt", wc + "/link");
    fs::remove(wc + "/link2");                                      // link -> file
    write_file(wc + "/link2", "b.txt");
    fs::create_directory_symlink("dir", wc + "/dirlink");           // untracked link
    write_file(wc + "/d17/f1.txt", "");                             // emptied
    write_file(wc + "/noise.log", "ignored\n");                     // ignored, untracked
    write_file(wc + "/kept.log", "more\n");                         // ignored, tracked
    write_file(wc + "/d12/ignored/i.txt", "i\n");                   // in an ignored directory
    write_file(wc + "/d12/keep.log", "k\n");                        // kept by "!"
    write_file(wc + "/sub/inside.txt", "not listed\n");             // a submodule's directory
    write_file(wc + "/sub2/.git", "gitdir: elsewhere\n");           // a submodule at another commit
    write_file(wc + "/d18/.git/config", "[core]\n");                // a nested ".git"
    write_file(wc + "/d18/unreadable.txt", "secret\n");             // unreadable where the user can't read
    fs::permissions(wc + "/d18/unreadable.txt", fs::perms::none);
    fs::create_directories(wc + "/d19/empty/dirs");                 // empty directories
  }

  // Each direction's changes, or the failure's text.
  outcome compared(unsigned threads, std::size_t listed_ahead = default_listed_ahead) {
    auto opened = open_repository(wc, {});
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return {};
    const working_tree tree = *opened->working_tree();
    auto index = read_index(opened->files());
    EXPECT_TRUE(index) << index.error().message();
    if (!index) return {};
    const submodule_status_table submodules{{"sub", testing::hash_of(submodule_commit)},
                                            {"sub2", testing::hash_of(other_commit)}};
    outcome out;
    for (const bool forward : {true, false}) {
      const auto index_side = make_index_side(*index);
      const auto files_side =
          make_working_tree_side(tree.files, submodules, link_blobs(*index), threads, listed_ahead);
      auto changes = forward ? compare_sides(*index_side, *files_side) : compare_sides(*files_side, *index_side);
      (forward ? out.to_working_tree : out.to_index) =
          changes ? detailed(*changes) : std::vector<std::string>{"failed: " + changes.error().message()};
    }
    return out;
  }

  temp_dir dir;
  std::string wc = dir / "wc";
};

TEST_F(WorkingTreeSideTest, ThreadsGiveTheChangesOfOneThread) {
  change_everything();
  const outcome one = compared(1);
  ASSERT_FALSE(one.to_working_tree.empty());
  // The one-thread walk finds every kind of change (and, as root, reads the
  // unreadable file).
  const auto has = [&](const std::string& prefix) {
    return std::ranges::any_of(one.to_working_tree, [&](const std::string& c) { return c.starts_with(prefix); });
  };
  if (::geteuid() != 0) {
    ASSERT_EQ(one.to_working_tree.size(), 1u);
    EXPECT_NE(one.to_working_tree[0].find("Permission denied"), std::string::npos) << one.to_working_tree[0];
  } else {
    for (const char* expected : {"M a.txt", "M b.txt 33188", "D d11/f3.txt", "A d13/new.txt", "A d14/newdir/more/n.txt",
                                 "D d15/f0.txt ", "A d15/f0.txt/inside", "D d16/deep/er/x.txt", "A d16/deep ",
                                 "M link 40960 ", "M link2 40960 ", "A dirlink", "M d17/f1.txt",
                                 "A noise.log", "M kept.log", "A d12/ignored/i.txt", "M sub2 57344 ",
                                 "A d18/unreadable.txt"}) {
      EXPECT_TRUE(has(expected)) << expected;
    }
    EXPECT_FALSE(has("A sub/")) << "a submodule's directory is a leaf";
    EXPECT_FALSE(has("A d18/.git")) << "\".git\" is left out";
  }
  for (const threads_case& c : thread_counts) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.listed_ahead << " bytes ahead");
    EXPECT_EQ(compared(c.threads, c.listed_ahead), one);
  }
}

TEST_F(WorkingTreeSideTest, ThreadsReportTheFailureOfOneThread) {
  // Failures in several directories; the walk in path order meets the one in
  // d10 first, though the threads list the others too.
  make_fifo(wc + "/d10/z-pipe", 0600);
  make_fifo(wc + "/d10/deep/pipe", 0644);
  make_fifo(wc + "/d30/pipe", 0640);
  make_fifo(wc + "/new/pipe", 0604);
  const outcome one = compared(1);
  EXPECT_EQ(one.to_working_tree, std::vector<std::string>{"failed: to: no equivalent git mode for prw-------"});
  EXPECT_EQ(one.to_index, std::vector<std::string>{"failed: from: no equivalent git mode for prw-------"});
  for (const threads_case& c : thread_counts) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.listed_ahead << " bytes ahead");
    EXPECT_EQ(compared(c.threads, c.listed_ahead), one);
  }
  // Once that one is gone the next in path order counts.
  fs::remove(wc + "/d10/z-pipe");
  const outcome next = compared(1);
  EXPECT_EQ(next.to_working_tree, std::vector<std::string>{"failed: to: no equivalent git mode for prw-r--r--"});
  for (const threads_case& c : thread_counts) EXPECT_EQ(compared(c.threads, c.listed_ahead), next);
}

TEST_F(WorkingTreeSideTest, IgnoreRulesReadFromTheListingsAreThoseReadFromDisk) {
  change_everything();
  write_file(wc + "/d20/x/.gitignore", "x*\n");
  write_file(wc + "/sub/.gitignore", "in-submodule\n");
  auto opened = open_repository(wc, {});
  ASSERT_TRUE(opened) << opened.error().message();
  const working_tree tree = *opened->working_tree();
  const submodule_status_table submodules{{"sub", testing::hash_of(submodule_commit)}};
  const auto show = [](const std::vector<ignore_pattern>& patterns) {
    std::vector<std::string> out;
    for (const ignore_pattern& p : patterns) {
      std::string line;
      for (const std::string& d : p.domain) line += d + "/";
      line += ":";
      for (const name_pattern& e : p.elements) line += e.text() + "/";
      out.push_back(line + (p.negated ? "!" : ""));
    }
    return out;
  };
  auto from_disk = read_ignore_patterns(tree.files, tree.excludes);
  ASSERT_TRUE(from_disk) << from_disk.error().message();
  EXPECT_EQ(from_disk->size(), 5u);
  for (const unsigned threads : {1u, 3u}) {
    const auto index_side = make_index_side(read_index(opened->files()).value());
    const auto files_side = make_working_tree_side(tree.files, submodules, {}, threads);
    ASSERT_TRUE(compare_sides(*index_side, *files_side));
    auto listed = read_ignore_patterns(tree.files, tree.excludes,
                                       [&](std::span<const std::string> d) { return files_side->listing(d); });
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(show(*listed), show(*from_disk));
  }
}

}  // namespace
}  // namespace pull
