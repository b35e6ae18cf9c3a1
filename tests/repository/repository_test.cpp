/*
 * Exercises open_repository on real repositories built with the git command line: working copies
 * whose ".git" is a directory, a "gitdir:" file or a symlink, bare repositories, and paths that
 * hold no repository. The fixture makes a fresh working copy and a bare clone for each test, and
 * the checks read back directory(), worktree_directory(), working_tree() and HEAD through
 * references(). Relative paths are tried from a chosen current directory through
 * scoped_current_directory. The last test snapshots the tree before and after opening to show that
 * opening leaves the disk unchanged.
 */
#include "repository/repository.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::read_file;
using testing::temp_dir;
using testing::tree_picture;
using testing::write_file;

const std::string h1 = "0123456789abcdef0123456789abcdef01234567";

// Changes the current directory for the life of the object.
class scoped_current_directory {
 public:
  // previous_ is filled in the initializer list, before the body moves away, so the destructor
  // returns to the directory that was current at construction. The current directory is
  // process-wide, so every open in this scope resolves relative paths from the new one.
  explicit scoped_current_directory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~scoped_current_directory() { std::filesystem::current_path(previous_); }
  // Copying is deleted so the old directory is restored exactly once, by the single owner.
  scoped_current_directory(const scoped_current_directory&) = delete;
  scoped_current_directory& operator=(const scoped_current_directory&) = delete;

 private:
  std::filesystem::path previous_;
};

// A working copy "wc" with one commit on master and a file and a
// subdirectory in its tree, and a bare clone "bare.git".
class OpenRepositoryTest : public ::testing::Test {
 protected:
  // wc and bare are built from outer, which is declared before them and so exists by the time they
  // are initialised.
  OpenRepositoryTest() : wc(outer / "wc"), bare(outer / "bare.git") {
    git(outer.path(), {"init", "-q", "wc"});
    write_file(wc + "/file.txt", "content\n");
    write_file(wc + "/sub/inner.txt", "inner\n");
    git(wc, {"add", "."});
    git(wc, {"commit", "-q", "-m", "first"});
    git(outer.path(), {"clone", "-q", "--bare", "wc", "bare.git"});
    // rev-parse prints the hash followed by a newline; keeping the first 40 characters leaves just
    // the hex hash.
    commit = git(wc, {"rev-parse", "HEAD"}).substr(0, 40);
  }

  temp_dir outer;
  std::string wc;
  std::string bare;
  std::string commit;
};

// A working copy with a ".git" directory reports that directory as the repository and the copy
// itself as the worktree. working_tree() then gives one file space rooted at each, and HEAD
// resolves through its symbolic target to the commit made in the fixture.
TEST_F(OpenRepositoryTest, WorkingCopyWithGitDirectory) {
  auto repo = open_repository(wc, {});
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->directory(), wc + "/.git");
  EXPECT_EQ(repo->worktree_directory(), wc);
  auto tree = repo->working_tree();
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(tree->files.root(), wc);
  EXPECT_EQ(tree->repository_files.root(), wc + "/.git");

  auto head = repo->references().resolve_reference("HEAD");
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->name, "refs/heads/master");
  EXPECT_EQ(head->hash.hex(), commit);
}

// A trailing slash, a doubled slash, and "." and ".." components all reduce to the same working
// copy, so results never carry the path as it was passed in.
TEST_F(OpenRepositoryTest, PathIsCleanedBeforeUse) {
  for (const std::string& path : {wc + "/", wc + "//sub/..", wc + "/./sub/../."}) {
    SCOPED_TRACE(path);
    auto repo = open_repository(path, {});
    ASSERT_TRUE(repo) << repo.error().message();
    EXPECT_EQ(repo->directory(), wc + "/.git");
    EXPECT_EQ(repo->worktree_directory(), wc);
  }
}

// outer holds no "sub" entry, yet "sub/../wc" opens, so the path is joined to the current
// directory and cleaned as text before anything is looked up. An empty path means the current
// directory itself.
TEST_F(OpenRepositoryTest, RelativeAndEmptyPathsStartAtTheCurrentDirectory) {
  {
    scoped_current_directory cd(outer.path());
    auto repo = open_repository("sub/../wc", {});
    ASSERT_TRUE(repo) << repo.error().message();
    EXPECT_EQ(repo->directory(), wc + "/.git");
  }
  {
    scoped_current_directory cd(wc);
    auto repo = open_repository("", {});
    ASSERT_TRUE(repo) << repo.error().message();
    EXPECT_EQ(repo->directory(), wc + "/.git");
    EXPECT_EQ(repo->worktree_directory(), wc);
  }
}

// Without a ".git" entry the path itself is the repository directory, and
// there is no working tree.
TEST_F(OpenRepositoryTest, RepositoryDirectoryWithoutWorkingTree) {
  // Both the ".git" directory of the working copy and the bare clone are taken as they stand;
  // working_tree() then fails, since there is no worktree.
  for (const std::string& path : {wc + "/.git", bare}) {
    SCOPED_TRACE(path);
    auto repo = open_repository(path, {});
    ASSERT_TRUE(repo) << repo.error().message();
    EXPECT_EQ(repo->directory(), path);
    EXPECT_EQ(repo->worktree_directory(), std::nullopt);
    auto tree = repo->working_tree();
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().message(), "worktree not available in a bare repository");
  }
}

// The search does not climb to parent directories: a subdirectory of a working copy, a file, a
// path under a file, a subdirectory inside ".git", a missing path and an empty directory all fail
// with the same message.
TEST_F(OpenRepositoryTest, PathsThatHoldNoRepository) {
  std::filesystem::create_directory(outer / "empty");
  for (const std::string& path : {
           wc + "/sub",
           wc + "/file.txt",
           wc + "/file.txt/deeper",
           wc + "/.git/refs",
           outer / "missing",
           outer / "missing/deeper",
           outer / "empty",
       }) {
    SCOPED_TRACE(path);
    auto repo = open_repository(path, {});
    ASSERT_FALSE(repo);
    EXPECT_EQ(repo.error().message(), "repository does not exist");
  }
}

// The working copy's ".git" directory moved to "stores/a.git", with a ".git"
// file in its place.
TEST_F(OpenRepositoryTest, GitFileNamesTheRepositoryDirectory) {
  // Renaming keeps the repository intact, so a ".git" file that points at "stores/a.git" must
  // reach the same HEAD commit.
  std::filesystem::create_directory(outer / "stores");
  std::filesystem::rename(wc + "/.git", outer / "stores/a.git");
  const std::string store = outer / "stores/a.git";
  std::filesystem::create_directory(outer / "stores/plain");

  struct git_file_case {
    std::string content;
    std::optional<std::string> directory;  // the repository directory, or none when the open fails
    std::string failure;
  };
  const std::string no_prefix = ".git file has no gitdir:  prefix";
  // The prefix must be exactly "gitdir: " with one space, in lower case, at the very start of the
  // file. After it, surrounding blanks and "\r" are trimmed and only the first line counts.
  // Relative paths resolve from the working copy and are cleaned, even through the nonexistent
  // "x", while absolute paths are used as given. A target that is missing, or a plain directory,
  // fails like a path with no repository.
  const git_file_case cases[] = {
      {"gitdir: ../stores/x/../a.git\r\n", store, ""},
      {"gitdir: ../stores/a.git", store, ""},
      {"gitdir: \t ../stores//./a.git \t\r\nsecond line\n", store, ""},
      {"gitdir: " + store + "\n", store, ""},
      {"gitdir:../stores/a.git\n", std::nullopt, no_prefix},
      {"gitdir:\t../stores/a.git\n", std::nullopt, no_prefix},
      {"", std::nullopt, no_prefix},
      {"Gitdir: ../stores/a.git\n", std::nullopt, no_prefix},
      {" gitdir: ../stores/a.git\n", std::nullopt, no_prefix},
      {"\ngitdir: ../stores/a.git\n", std::nullopt, no_prefix},
      {"gitdir: ../stores/missing.git\r\n", std::nullopt, "repository does not exist"},
      {"gitdir: ../stores/plain\n", std::nullopt, "repository does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.content));
    write_file(wc + "/.git", c.content);
    auto repo = open_repository(wc, {});
    if (c.directory) {
      ASSERT_TRUE(repo) << repo.error().message();
      EXPECT_EQ(repo->directory(), *c.directory);
      EXPECT_EQ(repo->worktree_directory(), wc);
      auto head = repo->references().resolve_reference("HEAD");
      ASSERT_TRUE(head);
      EXPECT_EQ(head->hash.hex(), commit);
    } else {
      ASSERT_FALSE(repo);
      EXPECT_EQ(repo.error().message(), c.failure);
    }
  }
}

// A symlink named ".git" that points at a directory counts as that directory, and directory()
// reports the link's path, not its target.
TEST_F(OpenRepositoryTest, GitLinkToADirectoryCountsAsADirectory) {
  std::filesystem::rename(wc + "/.git", outer / "moved.git");
  std::filesystem::create_directory_symlink("../moved.git", wc + "/.git");
  auto repo = open_repository(wc, {});
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->directory(), wc + "/.git");
  EXPECT_EQ(repo->worktree_directory(), wc);
}

// After pack-refs the loose HEAD file is deleted, and a "HEAD" line is appended to packed-refs, so
// HEAD can only come from the packed file; it then reads as a direct, non-symbolic hash.
TEST_F(OpenRepositoryTest, HeadMayComeFromPackedRefs) {
  git(bare, {"pack-refs", "--all"});
  std::filesystem::remove(bare + "/HEAD");
  const std::string packed = read_file(bare + "/packed-refs");
  write_file(bare + "/packed-refs", packed + commit + " HEAD\n");
  auto repo = open_repository(bare, {});
  ASSERT_TRUE(repo) << repo.error().message();
  auto head = repo->references().read_reference("HEAD");
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->symbolic);
  EXPECT_EQ(head->hash.hex(), commit);

  // With HEAD absent from both the loose files and packed-refs, the path is not treated as a
  // repository.
  write_file(bare + "/packed-refs", packed);
  auto without_head = open_repository(bare, {});
  ASSERT_FALSE(without_head);
  EXPECT_EQ(without_head.error().message(), "repository does not exist");

  // A failure of the reference store other than a missing HEAD is passed on.
  write_file(bare + "/packed-refs", packed + commit + "  HEAD\n");
  auto malformed = open_repository(bare, {});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message(), "malformed packed-ref");
}

// Opening needs HEAD to be readable, not resolvable. A fresh repository, HEAD naming a branch that
// does not exist, and a detached HEAD all open, even though resolving the unborn HEAD then fails
// with reference_not_found.
TEST_F(OpenRepositoryTest, HeadOnAnUnbornBranchOpens) {
  git(outer.path(), {"init", "-q", "fresh"});
  auto repo = open_repository(outer / "fresh", {});
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->worktree_directory(), outer / "fresh");
  auto resolved = repo->references().resolve_reference("HEAD");
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().is(errors::reference_not_found));

  write_file(wc + "/.git/HEAD", "ref: refs/heads/not-yet\n");
  EXPECT_TRUE(open_repository(wc, {}));

  git(bare, {"update-ref", "--no-deref", "HEAD", commit});
  ASSERT_EQ(read_file(bare + "/HEAD"), commit + "\n") << "detached HEAD expected";
  EXPECT_TRUE(open_repository(bare, {}));
}

// Each path is opened, successfully or not, and HEAD is resolved where the open succeeds; the tree
// picture must match the snapshot taken beforehand.
TEST_F(OpenRepositoryTest, OpeningWritesNothing) {
  std::filesystem::create_directories(outer / "linked");
  write_file(outer / "linked/.git", "gitdir: ../bare.git\n");
  git(outer.path(), {"init", "-q", "fresh"});
  const auto before = tree_picture(outer.path());
  for (const std::string& path : {wc, wc + "/.git", bare, outer / "linked", outer / "fresh", wc + "/sub",
                                  outer / "missing"}) {
    SCOPED_TRACE(path);
    auto repo = open_repository(path, {});
    if (repo) {
      // Only what an operation asks for is read, and reading writes nothing.
      (void)repo->references().resolve_reference("HEAD");
    }
  }
  EXPECT_EQ(tree_picture(outer.path()), before);
}

}  // namespace
}  // namespace pull
