// The comparisons of the index with the working tree and with a commit's
// tree, against working copies made by git and against what git reports for
// them; and the conversions of file modes.
#include "pull/tree_comparison.hpp"
#include "pull/file_modes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::temp_dir;
using testing::write_file;
using testing::trim;

// Writes the mode in base 8 with no leading zero, so 0100644 gives "100644" and a directory's
// 040000 gives "40000", the form that the expected strings below use.
std::string octal(std::uint32_t mode) {
  std::ostringstream out;
  out << std::oct << mode;
  return out.str();
}

// Uses the letters of `git status`. The '?' after the switch is reached only for a value outside
// the three enumerators.
char letter(change_kind kind) {
  switch (kind) {
    case change_kind::added:
      return 'A';
    case change_kind::removed:
      return 'D';
    case change_kind::modified:
      return 'M';
  }
  return '?';
}

// "M path 100644 100755": the kind, the path and the two modes, "-" for a
// side without the leaf.
std::string shown(const change& c) {
  // A missing side prints as "-": `from` is empty for an added leaf and `to` is empty for a
  // removed one. For example, an added file reads "A new.txt - 100644".
  return std::string(1, letter(c.kind)) + " " + c.path + " " + (c.from ? octal(c.from->mode) : "-") + " " +
         (c.to ? octal(c.to->mode) : "-");
}

// Keeps the comparison's own order, unlike `kinds_and_paths` and `detailed`, which sort. Tests
// that compare this output check the order as well as the contents.
std::vector<std::string> shown(const std::vector<change>& changes) {
  std::vector<std::string> out;
  for (const change& c : changes) out.push_back(shown(c));
  return out;
}

// The changes of the other direction: sides and kinds swapped, same order.
std::vector<std::string> mirrored(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  for (const std::string& c : changes) {
    std::istringstream in(c);
    std::string kind, path, from, to;
    in >> kind >> path >> from >> to;
    kind = kind == "A" ? "D" : kind == "D" ? "A" : kind;
    out.push_back(kind + " " + path + " " + to + " " + from);
  }
  return out;
}

// "K path" of each change, sorted.
std::vector<std::string> kinds_and_paths(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  // The kind is one letter and a space, so the search from index 2 finds the space after the path.
  // "M a.txt 100644 100644" gives "M a.txt". This holds only for paths without spaces. Sorting
  // makes the result comparable with `git_status`, which sorts too.
  for (const std::string& c : changes) out.push_back(c.substr(0, c.find(' ', 2)));
  std::ranges::sort(out);
  return out;
}

// What `git status` reports, as "K path": "M" for a tracked file changed in
// content, mode or type, "D" for one missing, "A" for an untracked file.
std::vector<std::string> git_status(const std::string& wc) {
  // `--no-optional-locks` keeps the status run from taking the optional locks that would let it
  // write back a refreshed index. Porcelain v2 gives one line per entry in a fixed format.
  std::istringstream out(
      git(wc, {"--no-optional-locks", "status", "--porcelain=v2", "--untracked-files=all", "--ignored=no"}));
  std::vector<std::string> changes;
  for (std::string line; std::getline(out, line);) {
    // An untracked entry is "? path", so everything after the two leading characters is the path.
    if (line.starts_with("? ")) {
      changes.push_back("A " + line.substr(2));
    } else if (line.starts_with("1 ")) {
      const char worktree = line[3];
      changes.push_back(std::string(worktree == 'D' ? "D " : "M ") + line.substr(line.rfind(' ') + 1));
    }
  }
  std::ranges::sort(changes);
  return changes;
}

// A working copy holding a commit of a few files, an executable, a link and a
// tracked file that an ignore rule matches; made once, copied for each use.
const std::string& template_working_copy() {
  // As function-local statics, the directory and the template repository are built on first use
  // and kept until the process exits. Each `working_copy` copies this template, so the `git init`
  // and commit run once per test binary.
  static const temp_dir dir;
  static const std::string wc = [] {
    const std::string path = dir / "wc";
    git(dir.path(), {"init", "-q", "wc"});
    write_file(path + "/a.txt", "a\n");
    write_file(path + "/b.txt", "b\n");
    write_file(path + "/dir/c.txt", "c\n");
    write_file(path + "/dir/sub/d.txt", "d\n");
    write_file(path + "/p.txt", "p\n");
    // "p.txt" beside the directory "p" sets up the "paths ordered by element" case, where a
    // whole-string order would sort "p/x" after "p.txt".
    write_file(path + "/p/x", "x\n");
    write_file(path + "/run.sh", "#!/bin/sh\n");
    // The owner execute bit makes git record this file as 100755.
    fs::permissions(path + "/run.sh", fs::perms(0755));
    // The target is relative and stored as written. Git records the link as mode 120000, with its
    // target text as the blob.
    fs::create_symlink("a.txt", path + "/link");
    write_file(path + "/.gitignore", "*.log\n");
    write_file(path + "/kept.log", "log\n");
    // The plain add skips kept.log because .gitignore matches it. The forced add then tracks it,
    // giving a tracked file that an ignore rule still matches.
    git(path, {"add", "."});
    git(path, {"add", "-f", "kept.log"});
    git(path, {"commit", "-q", "-m", "one"});
    return path;
  }();
  return wc;
}

struct working_copy {
  // `copy_symlinks` copies links as links instead of copying what they point to. The recursive
  // copy includes the .git directory, so each copy is an independent repository.
  working_copy() {
    fs::copy(template_working_copy(), wc, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // Each call emplaces a new repository, replacing any opened by an earlier call, so `*repo` in a
  // test always names the latest one. The working tree returned comes from that repository.
  working_tree open() {
    auto opened = open_repository(wc, {});
    EXPECT_TRUE(opened) << opened.error().message();
    repo.emplace(std::move(*opened));
    return *repo->working_tree();
  }

  // On failure the error is logged and an empty list is returned. A case that expects changes then
  // fails on the comparison too.
  std::vector<std::string> compared(comparison_direction direction) {
    working_tree tree = open();
    auto changes = compare_index_with_working_tree(tree, direction);
    EXPECT_TRUE(changes) << changes.error().message();
    return changes ? shown(*changes) : std::vector<std::string>{};
  }

  // Resolves through git itself, for example ":a.txt" for the index blob, "HEAD:a.txt" for the
  // committed blob and "HEAD^{tree}" for the root tree. The library's results are checked against
  // these.
  object_hash rev(const std::string& name) { return testing::hash_of(trim(git(wc, {"rev-parse", name}))); }

  // `dir` is declared before `wc`, so it exists when `wc` is initialized from it. Members are
  // destroyed in reverse order, so `repo` is closed before the temporary directory goes.
  temp_dir dir;
  std::string wc = dir / "wc";
  std::optional<repository> repo;
};

// Gives each TEST_F its own fresh copy of the template.
class WorkingCopyTest : public ::testing::Test, public working_copy {};

struct edit_case {
  std::string name;
  std::function<void(const std::string& wc)> edit;
  // Expected in exactly the comparison's order. When `working_tree_to_index` is empty, the
  // expected result for the other direction is `mirrored` of this list.
  std::vector<std::string> index_to_working_tree;
  // When not the mirror of the other direction.
  std::optional<std::vector<std::string>> working_tree_to_index;
  // The expected result of `contains_unstaged_changes`. In the table it is false where the working
  // tree adds only untracked or ignored paths, or changes nothing the index records.
  bool unstaged;
  // `git status` reports the same paths.
  bool as_git_reports;
};

// mkfifo's mode is reduced by the umask, so the permissions are set again explicitly. This keeps
// the failure text "prw-r--r--" the same on every machine. ASSERT_EQ returns from this void helper
// on failure.
void make_fifo(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  fs::permissions(path, fs::perms(0644));
}

const edit_case edit_cases[] = {
    {"clean", [](const std::string&) {}, {}, std::nullopt, false, true},
    {"content",
     [](const std::string& wc) { write_file(wc + "/a.txt", "changed\n"); },
     {"M a.txt 100644 100644"},
     std::nullopt,
     true,
     true},
    {"line endings only",
     [](const std::string& wc) { write_file(wc + "/b.txt", "b\r\n"); },
     {"M b.txt 100644 100644"},
     std::nullopt,
     true,
     true},
    {"made executable",
     [](const std::string& wc) { fs::permissions(wc + "/a.txt", fs::perms(0755)); },
     {"M a.txt 100644 100755"},
     std::nullopt,
     true,
     true},
    {"no longer executable",
     [](const std::string& wc) { fs::permissions(wc + "/run.sh", fs::perms(0644)); },
     {"M run.sh 100755 100644"},
     std::nullopt,
     true,
     true},
    {"group execute only",
     [](const std::string& wc) { fs::permissions(wc + "/a.txt", fs::perms(0654)); },
     {},
     std::nullopt,
     false,
     true},
    {"deleted",
     [](const std::string& wc) { fs::remove(wc + "/dir/c.txt"); },
     {"D dir/c.txt 100644 -"},
     std::nullopt,
     true,
     true},
    {"file replaced by a directory",
     [](const std::string& wc) {
       // y is written before x, yet x is expected first, so the output follows path order, not
       // creation order. In each direction the removals come before the additions where the file
       // and the directory meet.
       fs::remove(wc + "/b.txt");
       write_file(wc + "/b.txt/y", "y\n");
       write_file(wc + "/b.txt/x", "x\n");
     },
     {"D b.txt 100644 -", "A b.txt/x - 100644", "A b.txt/y - 100644"},
     std::vector<std::string>{"D b.txt/x 100644 -", "D b.txt/y 100644 -", "A b.txt - 100644"},
     true,
     true},
    {"directory replaced by a file",
     [](const std::string& wc) {
       // This mirrors the case above: the tracked directory's two files go and a file of the same
       // name appears.
       fs::remove_all(wc + "/dir");
       write_file(wc + "/dir", "dir\n");
     },
     {"D dir/c.txt 100644 -", "D dir/sub/d.txt 100644 -", "A dir - 100644"},
     std::vector<std::string>{"D dir 100644 -", "A dir/c.txt - 100644", "A dir/sub/d.txt - 100644"},
     true,
     true},
    {"untracked files",
     [](const std::string& wc) {
       // The file in the new untracked directory is listed leaf by leaf, as
       // `--untracked-files=all` makes git list it.
       write_file(wc + "/new.txt", "n\n");
       write_file(wc + "/dir/new/e.txt", "e\n");
     },
     {"A dir/new/e.txt - 100644", "A new.txt - 100644"},
     std::nullopt,
     false,
     true},
    {"empty directories",
     [](const std::string& wc) {
       // Directories alone are never leaves, so empty ones give no change.
       fs::create_directories(wc + "/empty");
       fs::create_directories(wc + "/dir/sub/empty");
     },
     {},
     std::nullopt,
     false,
     true},
    {"tracked directory emptied",
     [](const std::string& wc) {
       // The directories stay on disk but are empty, so only the two files are reported as
       // removed.
       fs::remove(wc + "/dir/sub/d.txt");
       fs::remove(wc + "/dir/c.txt");
     },
     {"D dir/c.txt 100644 -", "D dir/sub/d.txt 100644 -"},
     std::nullopt,
     true,
     true},
    {"nested .git file and directory",
     [](const std::string& wc) {
       // Neither the .git file nor the contents of the .git directory appear, but other/f does.
       // `git status` treats "other" differently, so this case is not compared with git.
       write_file(wc + "/dir/.git", "gitdir: nowhere\n");
       write_file(wc + "/other/.git/config", "[core]\n");
       write_file(wc + "/other/f", "f\n");
     },
     {"A other/f - 100644"},
     std::nullopt,
     false,
     false},
    {"nested repository",
     [](const std::string& wc) {
       // The files inside the nested repository are still listed as untracked leaves. For the same
       // reason as above, git's report is not compared.
       git(wc, {"init", "-q", "nested"});
       write_file(wc + "/nested/x", "x\n");
     },
     {"A nested/x - 100644"},
     std::nullopt,
     false,
     false},
    {"link made anew",
     [](const std::string& wc) {
       // The link is made again with the same target, so it gives no change: a link is keyed by
       // its target text, not by anything of the new filesystem entry.
       fs::remove(wc + "/link");
       fs::create_symlink("a.txt", wc + "/link");
     },
     {},
     std::nullopt,
     false,
     true},
    {"link retargeted",
     [](const std::string& wc) {
       // The target text changes while the mode stays 120000, so the change shows the same mode on
       // both sides.
       fs::remove(wc + "/link");
       fs::create_symlink("b.txt", wc + "/link");
     },
     {"M link 120000 120000"},
     std::nullopt,
     true,
     true},
    {"link replaced by a file of its target",
     [](const std::string& wc) {
       // The file's content equals the old target text "a.txt", so its blob matches the link's
       // blob. Only the mode, 120000 to 100644, tells them apart.
       fs::remove(wc + "/link");
       write_file(wc + "/link", "a.txt");
     },
     {"M link 120000 100644"},
     std::nullopt,
     true,
     true},
    {"untracked link to a directory",
     [](const std::string& wc) { fs::create_directory_symlink("dir", wc + "/dirlink"); },
     {"A dirlink - 120000"},
     std::nullopt,
     false,
     true},
    // Ignore rules decide only for untracked paths: a tracked file's change
    // counts, as git counts it.
    {"ignored tracked file changed",
     [](const std::string& wc) { write_file(wc + "/kept.log", "more\n"); },
     {"M kept.log 100644 100644"},
     std::nullopt,
     true,
     true},
    {"ignored tracked file deleted",
     [](const std::string& wc) { fs::remove(wc + "/kept.log"); },
     {"D kept.log 100644 -"},
     std::nullopt,
     true,
     true},
    {"ignored untracked file",
     [](const std::string& wc) { write_file(wc + "/dir/new.log", "n\n"); },
     {},
     std::nullopt,
     false,
     true},
    {"paths ordered by element",
     [](const std::string& wc) {
       // By element, "p" is a prefix of "p-" and "p.txt", so "p/x" comes first. "p-" precedes
       // "p.txt" because '-' sorts before '.'. Whole-string order would put "p/x" last, since '/'
       // sorts after '.'.
       write_file(wc + "/p.txt", "p2\n");
       write_file(wc + "/p/x", "x2\n");
       write_file(wc + "/p-", "-\n");
     },
     {"M p/x 100644 100644", "A p- - 100644", "M p.txt 100644 100644"},
     std::nullopt,
     true,
     true},
};

TEST(WorkingTreeComparisonTest, EditsTable) {
  // A new `working_copy` is made for each case, so no edit carries over to the next, and
  // SCOPED_TRACE names the failing case.
  for (const edit_case& c : edit_cases) {
    SCOPED_TRACE(c.name);
    working_copy w;
    c.edit(w.wc);
    const std::vector<std::string> forward = w.compared(comparison_direction::index_to_working_tree);
    EXPECT_EQ(forward, c.index_to_working_tree);
    // `value_or` evaluates `mirrored` even when the case gives its own list. It is used only when
    // the case gives none.
    EXPECT_EQ(w.compared(comparison_direction::working_tree_to_index),
              c.working_tree_to_index.value_or(mirrored(c.index_to_working_tree)));
    // Opened again to get a working tree for `contains_unstaged_changes`.
    working_tree tree = w.open();
    auto unstaged = contains_unstaged_changes(tree);
    ASSERT_TRUE(unstaged) << unstaged.error().message();
    EXPECT_EQ(*unstaged, c.unstaged);
    // `git status` gives no modes, so only the sorted kinds and paths are compared.
    if (c.as_git_reports) {
      EXPECT_EQ(kinds_and_paths(forward), git_status(w.wc));
    }
  }
}

TEST_F(WorkingCopyTest, KeysAreTheHashesGitComputes) {
  std::string big;
  // Numbers 0 to 19999, one per line, make 88890 digits plus 20000 newlines, 108890 bytes. big.txt
  // appends "tail" without a newline, so the two contents differ.
  for (int i = 0; i < 20000; ++i) big += std::to_string(i) + "\n";
  write_file(wc + "/a.txt", big);
  write_file(wc + "/big.txt", big + "tail");
  fs::remove(wc + "/link");
  fs::create_symlink("b.txt", wc + "/link");
  working_tree tree = open();
  auto changes = compare_index_with_working_tree(tree, comparison_direction::index_to_working_tree);
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(shown(*changes),
            (std::vector<std::string>{"M a.txt 100644 100644", "A big.txt - 100644", "M link 120000 120000"}));
  const change& a = (*changes)[0];
  // The `from` side is the blob in the index, which for this clean copy is the committed a.txt.
  // The `to` side must be what `git hash-object` computes for the edited file.
  EXPECT_EQ(a.from->hash, rev(":a.txt"));
  EXPECT_EQ(a.to->hash, testing::hash_of(trim(git(wc, {"hash-object", "a.txt"}))));
  EXPECT_EQ((*changes)[1].to->hash, testing::hash_of(trim(git(wc, {"hash-object", "big.txt"}))));
  // A link's key is the blob of its target text, "b.txt" with no newline. Hashing a file holding
  // exactly that text, outside the working copy, yields it.
  write_file(dir / "target", "b.txt");
  EXPECT_EQ((*changes)[2].to->hash, testing::hash_of(trim(git(wc, {"hash-object", dir / "target"}))));
}

// A link is keyed by its target as the system holds it, an absolute one too:
// one that names the same place below the working tree by another text
// differs, as git sees it.
TEST_F(WorkingCopyTest, LinksAreKeyedByTheirTargetAsStored) {
  fs::create_symlink("/etc/hostname", wc + "/abs");
  git(wc, {"add", "abs"});
  EXPECT_EQ(compared(comparison_direction::index_to_working_tree), std::vector<std::string>{});
  fs::remove(wc + "/abs");
  // The new target is a different text, so the link counts as modified whatever that path resolves
  // to. Links are not followed.
  fs::create_symlink(wc + "/etc/hostname", wc + "/abs");
  const std::vector<std::string> changed{"M abs 120000 120000"};
  EXPECT_EQ(compared(comparison_direction::index_to_working_tree), changed);
  EXPECT_EQ(kinds_and_paths(changed), git_status(wc));
}

// The excludes, like the ".gitignore" files, leave out untracked paths only.
TEST_F(WorkingCopyTest, ExcludesOfTheWorkingTreeCount) {
  // a.txt matches the exclude but is tracked, so its change still counts. a.new is untracked and
  // excluded, and b.new is untracked and not excluded.
  write_file(wc + "/a.txt", "changed\n");
  write_file(wc + "/a.new", "new\n");
  write_file(wc + "/b.new", "new\n");
  working_tree tree = open();
  // The excludes are set on the opened working tree before either comparison runs.
  tree.excludes = {"a.*"};
  for (const auto direction : {comparison_direction::index_to_working_tree, comparison_direction::working_tree_to_index}) {
    auto changes = compare_index_with_working_tree(tree, direction);
    ASSERT_TRUE(changes) << changes.error().message();
    const std::vector<std::string> forward{"M a.txt 100644 100644", "A b.new - 100644"};
    EXPECT_EQ(shown(*changes), direction == comparison_direction::index_to_working_tree ? forward : mirrored(forward));
  }
}

struct failure_case {
  std::string fifo;  // the named pipe made below the working tree
  std::string index_to_working_tree;
  std::string working_tree_to_index;
};

// A pipe in a directory that both the index and the working tree list fails with the working
// tree's side as prefix: "to:" from index to working tree, "from:" the other way. A pipe under an
// untracked directory ("new") or under a directory replacing a tracked file ("b.txt") fails
// unprefixed.
TEST_F(WorkingCopyTest, FailuresArePrefixedWhereBothSidesAreListed) {
  const failure_case cases[] = {
      {"pipe", "to: no equivalent git mode for prw-r--r--", "from: no equivalent git mode for prw-r--r--"},
      {"dir/sub/pipe", "to: no equivalent git mode for prw-r--r--", "from: no equivalent git mode for prw-r--r--"},
      {"new/pipe", "no equivalent git mode for prw-r--r--", "no equivalent git mode for prw-r--r--"},
      {"b.txt/pipe", "no equivalent git mode for prw-r--r--", "no equivalent git mode for prw-r--r--"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.fifo);
    // b.txt is removed so that its path can become the pipe's parent directory. This is the last
    // case, so no later case sees the change.
    if (c.fifo.starts_with("b.txt/")) fs::remove(wc + "/b.txt");
    make_fifo(wc + "/" + c.fifo);
    working_tree tree = open();
    for (const auto& [direction, text] :
         {std::pair{comparison_direction::index_to_working_tree, c.index_to_working_tree},
          std::pair{comparison_direction::working_tree_to_index, c.working_tree_to_index}}) {
      auto changes = compare_index_with_working_tree(tree, direction);
      ASSERT_FALSE(changes);
      EXPECT_EQ(changes.error().message(), text);
    }
    auto unstaged = contains_unstaged_changes(tree);
    ASSERT_FALSE(unstaged);
    // `contains_unstaged_changes` reports the same failure as the index-to-working-tree direction.
    EXPECT_EQ(unstaged.error().message(), c.index_to_working_tree);
    // The pipe is removed so the next case finds only its own pipe. The directories made for it
    // stay, empty.
    fs::remove(wc + "/" + c.fifo);
  }
}

// "K path from-mode to-mode from-hash to-hash" of each change, sorted.
std::vector<std::string> detailed(const std::vector<change>& changes) {
  std::vector<std::string> out;
  for (const change& c : changes) {
    // A default entry gives a missing side a hash to print, so every line has both hash columns,
    // as git's lines do.
    const change_entry none{};
    out.push_back(shown(c) + " " + c.from.value_or(none).hash.hex() + " " + c.to.value_or(none).hash.hex());
  }
  std::ranges::sort(out);
  return out;
}

// What `git diff-index --cached -R` reports from the index to the tree, in
// the same form; a change of type counts as a modification.
std::vector<std::string> git_diff_index(const std::string& wc, const std::string& tree) {
  // `--cached` compares the index, not the working tree, and `-R` makes the index the "from" side
  // and the tree the "to" side. A raw line reads ":mode mode hash hash K\tpath", so the fields are
  // taken after the colon and before the tab.
  std::istringstream out(git(wc, {"diff-index", "--cached", "-R", "--no-renames", tree}));
  std::vector<std::string> changes;
  for (std::string line; std::getline(out, line);) {
    std::istringstream fields(line.substr(1, line.find('\t') - 1));
    std::string from_mode, to_mode, from_hash, to_hash, kind;
    fields >> from_mode >> to_mode >> from_hash >> to_hash >> kind;
    const auto mode = [](const std::string& m) {
      // Git's "000000" for an absent side becomes "-". Leading zeros are dropped to match `octal`,
      // so "040000" becomes "40000" and "100644" stays as it is.
      return m == "000000" ? std::string("-") : m.substr(m.find_first_not_of('0'));
    };
    changes.push_back((kind == "T" ? std::string("M") : kind) + " " + line.substr(line.find('\t') + 1) + " " +
                      mode(from_mode) + " " + mode(to_mode) + " " + from_hash + " " + to_hash);
  }
  std::ranges::sort(changes);
  return changes;
}

TEST_F(WorkingCopyTest, TreeWithIndexAsGitDiffIndexReports) {
  const std::string tree_hex = trim(git(wc, {"rev-parse", "HEAD^{tree}"}));
  working_tree tree = open();
  // Right after opening, the index still matches HEAD's tree, so no changes are expected.
  auto clean = compare_tree_with_index(*repo, rev("HEAD^{tree}"));
  ASSERT_TRUE(clean) << clean.error().message();
  EXPECT_TRUE(clean->empty());

  write_file(wc + "/a.txt", "staged\n");
  fs::permissions(wc + "/run.sh", fs::perms(0644));
  fs::remove(wc + "/link");
  fs::create_symlink("b.txt", wc + "/link");
  git(wc, {"add", "a.txt", "run.sh", "link"});
  // With b.txt and p.txt out of the index, the lines below put directories in their place: b.txt/x
  // is added, and p.txt/q is added by `update-index`.
  git(wc, {"rm", "-q", "--cached", "dir/c.txt", "b.txt", "p.txt"});
  fs::remove(wc + "/b.txt");
  write_file(wc + "/b.txt/x", "x\n");
  write_file(wc + "/new.txt", "n\n");
  git(wc, {"add", "b.txt/x", "new.txt"});
  git(wc, {"rm", "-q", "--cached", "-r", "dir/sub"});
  // `--cacheinfo` adds an index entry without a file on disk. Here dir/sub becomes a gitlink
  // (160000) to HEAD's commit, replacing the directory that HEAD's tree holds.
  git(wc, {"update-index", "--add", "--cacheinfo", "160000," + rev("HEAD").hex() + ",dir/sub"});
  // p.txt/q reuses a.txt's committed blob, so no new object is needed.
  git(wc, {"update-index", "--add", "--cacheinfo", "100644," + rev("HEAD:a.txt").hex() + ",p.txt/q"});

  auto changes = compare_tree_with_index(*repo, rev("HEAD^{tree}"));
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(detailed(*changes), git_diff_index(wc, tree_hex));
  // In path order, removals before additions where a file and a directory meet.
  EXPECT_EQ(shown(*changes), (std::vector<std::string>{
                                 "M a.txt 100644 100644",
                                 "D b.txt/x 100644 -",
                                 "A b.txt - 100644",
                                 "A dir/c.txt - 100644",
                                 "D dir/sub 160000 -",
                                 "A dir/sub/d.txt - 100644",
                                 "M link 120000 120000",
                                 "D new.txt 100644 -",
                                 "D p.txt/q 100644 -",
                                 "A p.txt - 100644",
                                 "M run.sh 100644 100755",
                             }));
}

// The tree that `git mktree` makes of HEAD's entries with the given lines in
// place of those of the same names.
object_hash tree_with(const std::string& wc, const std::vector<std::string>& lines) {
  // Keyed by entry name, so each given line replaces HEAD's line of the same name or adds a new
  // one, and each name appears once.
  std::istringstream listed(git(wc, {"ls-tree", "HEAD"}));
  std::map<std::string, std::string> entries;
  for (std::string line; std::getline(listed, line);) entries[line.substr(line.find('\t') + 1)] = line;
  for (const std::string& line : lines) entries[line.substr(line.find('\t') + 1)] = line;
  std::string input;
  for (const auto& [name, line] : entries) input += line + "\n";
  // The input goes into the temporary directory, beside the working copy, so it never shows up as
  // an untracked file.
  write_file(wc + "/../mktree-input", input);
  // Run through sh for the input redirection. `--missing` lets entries name objects the repository
  // lacks, such as `missing`.
  const testing::command_result made = testing::run({"sh", "-c", "git mktree --missing < ../mktree-input"}, wc);
  EXPECT_EQ(made.exit_status, 0);
  return testing::hash_of(trim(made.output));
}

TEST_F(WorkingCopyTest, TreeModesAndMissingTrees) {
  const std::string blob_a = rev("HEAD:a.txt").hex();
  // The hex string used for every missing object below. Each case names it as a tree or commit
  // that the repository does not have.
  const std::string missing = "0123456789abcdef0123456789abcdef01234567";
  struct tree_case {
    std::vector<std::string> entries;  // in place of HEAD's
    std::string outcome;               // the changes shown, or the failure
  };
  // 100664 reads as 100644, so that case shows no change. A missing tree fails with "to:" only
  // where the index also has a directory of that name ("dir"). It fails unprefixed where the index
  // has nothing there ("zz") or a file ("a.txt").
  const tree_case cases[] = {
      {{"100664 blob " + blob_a + "\ta.txt"}, ""},
      {{"100755 blob " + blob_a + "\ta.txt"}, "M a.txt 100644 100755"},
      {{"160000 commit " + missing + "\ta.txt"}, "M a.txt 100644 160000"},
      {{"040000 tree " + missing + "\tdir"}, "to: directory not found"},
      {{"040000 tree " + missing + "\tzz"}, "directory not found"},
      {{"040000 tree " + missing + "\ta.txt"}, "directory not found"},
  };
  working_tree tree = open();
  for (const tree_case& c : cases) {
    SCOPED_TRACE(c.entries.front());
    auto changes = compare_tree_with_index(*repo, tree_with(wc, c.entries));
    std::string outcome;
    if (changes) {
      // The changes are joined with ", " into one line, so no changes at all gives the empty
      // string that the first case expects.
      for (const std::string& line : shown(*changes)) outcome += (outcome.empty() ? "" : ", ") + line;
    } else {
      outcome = changes.error().message();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  // A missing root tree fails with the "to:" prefix, since the index's root is on the other side.
  auto no_root = compare_tree_with_index(*repo, testing::hash_of(missing));
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().message(), "to: directory not found");
}

TEST_F(WorkingCopyTest, OnlyTheFirstStageOfAConflictCounts) {
  const object_hash base = rev("HEAD^{tree}");
  git(wc, {"checkout", "-q", "-b", "side"});
  write_file(wc + "/a.txt", "side\n");
  git(wc, {"commit", "-q", "-am", "side"});
  git(wc, {"checkout", "-q", "master"});
  write_file(wc + "/a.txt", "master\n");
  git(wc, {"commit", "-q", "-am", "master"});
  // Both branches changed a.txt, so the merge stops with a conflict and a nonzero exit status.
  ASSERT_NE(testing::run({"git", "merge", "-q", "side"}, wc).exit_status, 0);
  // The three lines are the conflict's stages 1, 2 and 3 of a.txt.
  ASSERT_EQ(std::ranges::count(git(wc, {"ls-files", "--stage", "a.txt"}), '\n'), 3);

  working_tree tree = open();
  // Only stage 1, the merge base's blob, is compared. Against the base tree there is therefore no
  // change, while against master's tree a.txt differs, with the stage 1 blob on the `from` side.
  auto against_base = compare_tree_with_index(*repo, base);
  ASSERT_TRUE(against_base) << against_base.error().message();
  EXPECT_TRUE(against_base->empty());
  auto against_master = compare_tree_with_index(*repo, rev("master^{tree}"));
  ASSERT_TRUE(against_master) << against_master.error().message();
  ASSERT_EQ(shown(*against_master), std::vector<std::string>{"M a.txt 100644 100644"});
  EXPECT_EQ((*against_master)[0].from->hash, rev(":1:a.txt"));
}

struct git_mode_case {
  platform::file_kind kind;
  std::uint32_t permissions;
  std::string outcome;  // the Git mode in octal, or the failure
};

// Only the owner execute bit chooses 100755: 0655 gives 100644, while 0744 and 0100 give 100755.
// Any other permission bits of a regular file are dropped. A directory gives 40000, and a link
// gives 120000 whatever its bits.
TEST(FileModesTest, GitModeFromTheSystem) {
  using platform::file_kind;
  const git_mode_case cases[] = {
      {file_kind::regular, 0644, "100644"},
      {file_kind::regular, 0600, "100644"},
      {file_kind::regular, 0666, "100644"},
      {file_kind::regular, 0655, "100644"},
      {file_kind::regular, 0744, "100755"},
      {file_kind::regular, 0100, "100755"},
      {file_kind::directory, 0755, "40000"},
      {file_kind::directory, 0, "40000"},
      {file_kind::symbolic_link, 0777, "120000"},
      {file_kind::named_pipe, 0644, "no equivalent git mode for prw-r--r--"},
      {file_kind::socket, 0755, "no equivalent git mode for Srwxr-xr-x"},
      {file_kind::block_device, 0660, "no equivalent git mode for Drw-rw----"},
      {file_kind::character_device, 0666, "no equivalent git mode for Dcrw-rw-rw-"},
      {file_kind::other, 0, "no equivalent git mode for ?---------"},
      {file_kind::other, 0421, "no equivalent git mode for ?r---w---x"},
  };
  for (const git_mode_case& c : cases) {
    // The failure text puts the kind and the permission bits into an ls-style string, as the
    // expected strings show.
    auto mode = git_mode_from_os(platform::file_status{.kind = c.kind, .permissions = c.permissions});
    EXPECT_EQ(mode ? octal(*mode) : mode.error().message(), c.outcome) << octal(c.permissions);
  }
}

struct os_mode_case {
  std::uint32_t mode;
  std::optional<os_mode> created;
  std::string failure;
};

TEST(FileModesTest, SystemModeFromGit) {
  using platform::file_kind;
  // Only exact git modes are accepted. 0100664 is read as 0644, and a gitlink (0160000) becomes a
  // directory. Anything else fails with the mode in octal, padded to at least seven digits: 0644
  // shows as "0000644", and 037777777777 shows as all eleven of its digits.
  const os_mode_case cases[] = {
      {040000, os_mode{file_kind::directory, 0777}, ""},
      {0100644, os_mode{file_kind::regular, 0644}, ""},
      {0100664, os_mode{file_kind::regular, 0644}, ""},
      {0100755, os_mode{file_kind::regular, 0755}, ""},
      {0120000, os_mode{file_kind::symbolic_link, 0777}, ""},
      {0160000, os_mode{file_kind::directory, 0777}, ""},
      {0, std::nullopt, "malformed mode (0000000)"},
      {0644, std::nullopt, "malformed mode (0000644)"},
      {0100600, std::nullopt, "malformed mode (0100600)"},
      {0100000, std::nullopt, "malformed mode (0100000)"},
      {0140000, std::nullopt, "malformed mode (0140000)"},
      {037777777777, std::nullopt, "malformed mode (37777777777)"},
  };
  for (const os_mode_case& c : cases) {
    auto created = os_mode_from_git(c.mode);
    if (c.created) {
      ASSERT_TRUE(created) << created.error().message();
      EXPECT_EQ(created->kind, c.created->kind) << octal(c.mode);
      EXPECT_EQ(created->permissions, c.created->permissions) << octal(c.mode);
    } else {
      ASSERT_FALSE(created) << octal(c.mode);
      EXPECT_EQ(created.error().message(), c.failure);
    }
  }
}

TEST(FileModesTest, TheSystemReportsWhatTheConversionsExpect) {
  temp_dir dir;
  write_file(dir / "plain", "x");
  fs::permissions(dir / "plain", fs::perms(0644));
  write_file(dir / "tool", "x");
  fs::permissions(dir / "tool", fs::perms(0755));
  fs::create_symlink("plain", dir / "link");
  make_fifo(dir / "pipe");
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "100644"}, {"tool", "100755"}, {"link", "120000"}, {"pipe", "no equivalent git mode for prw-r--r--"},
      {"", "40000"},
  };
  for (const auto& [name, outcome] : cases) {
    // The link is reported as a link, not as the file it names, which is why it gives 120000. The
    // empty name is the directory itself, which gives 40000.
    auto reported = platform::link_stat_path(dir / name);
    ASSERT_TRUE(reported) << reported.error().message();
    auto mode = git_mode_from_os(*reported);
    EXPECT_EQ(mode ? octal(*mode) : mode.error().message(), outcome) << name;
  }
}

}  // namespace
}  // namespace pull
