// Submodule records, status tables and repositories, against superprojects
// made by `git submodule add` from a local upstream; and the URLs of new
// submodule repositories.
#include "pull/submodule_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "pull/submodule_url.hpp"
#include "pull/tree_comparison.hpp"
#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::path_exists;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;
using testing::trim;

object_hash rev(const std::string& at, const std::string& name) {
  return testing::hash_of(trim(git(at, {"rev-parse", name})));
}

// An upstream repository with two commits, and a superproject that holds it
// as the submodule "sub", checked out at the second; made once.
struct template_superproject {
  template_superproject() {
    git(dir.path(), {"init", "-q", "upstream"});
    for (const std::string content : {"1\n", "2\n"}) {
      write_file(upstream + "/f", content);
      git(upstream, {"add", "f"});
      git(upstream, {"commit", "-q", "-m", content});
    }
    first = rev(upstream, "HEAD~1");
    second = rev(upstream, "HEAD");
    git(dir.path(), {"init", "-q", "super"});
    write_file(wc + "/top", "t\n");
    git(wc, {"add", "top"});
    git(wc, {"commit", "-q", "-m", "top"});
    git(wc, {"submodule", "add", "-q", upstream, "sub"});
    git(wc, {"commit", "-q", "-m", "sub"});
  }

  temp_dir dir;
  std::string upstream = dir / "upstream";
  std::string wc = dir / "super";
  object_hash first, second;
};

const template_superproject& made_superproject() {
  static const template_superproject made;
  return made;
}

// A copy of the superproject to change.
struct superproject {
  superproject() {
    fs::copy(made_superproject().wc, wc, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  working_tree open() {
    auto opened = open_repository(wc, {});
    EXPECT_TRUE(opened) << opened.error().message();
    repo.emplace(std::move(*opened));
    return *repo->working_tree();
  }

  // A second submodule "lib" at "libs/lib" of the upstream, recorded in the
  // index at the first commit and in ".gitmodules" with the URL, but
  // without a repository; initialised when the configuration names it.
  void add_lib(const std::string& url, bool initialised) {
    git(wc, {"config", "-f", ".gitmodules", "submodule.lib.path", "libs/lib"});
    git(wc, {"config", "-f", ".gitmodules", "submodule.lib.url", url});
    git(wc, {"update-index", "--add", "--cacheinfo", "160000," + first.hex() + ",libs/lib"});
    git(wc, {"add", ".gitmodules"});
    if (initialised) git(wc, {"config", "submodule.lib.url", url});
  }

  temp_dir dir;
  std::string wc = dir / "super";
  std::string upstream = made_superproject().upstream;
  object_hash first = made_superproject().first;
  object_hash second = made_superproject().second;
  std::optional<repository> repo;
};

std::string names(const object_hash& h, const superproject& s) {
  if (h == s.first) return "first";
  if (h == s.second) return "second";
  if (h.is_zero()) return "zero";
  return h.hex();
}

struct state_case {
  std::string name;
  std::function<void(superproject&)> arrange;
  std::string table;    // "path=first|second|zero" per entry, by path
  std::string changes;  // from the index to the working tree, "K path"
};

const state_case state_cases[] = {
    {"checked out as recorded", [](superproject&) {}, "sub=second", ""},
    {"checked out at another commit",
     [](superproject& s) {
       git(s.wc + "/sub", {"checkout", "-q", s.first.hex()});
     },
     "sub=first", "M sub"},
    {"not initialised",
     [](superproject& s) {
       git(s.wc + "/sub", {"checkout", "-q", s.first.hex()});
       git(s.wc, {"config", "--remove-section", "submodule.sub"});
     },
     "sub=second", ""},
    {"HEAD names a missing branch",
     [](superproject& s) { write_file(s.wc + "/.git/modules/sub/HEAD", "ref: refs/heads/nope\n"); }, "sub=second", ""},
    {"listed without an index entry",
     [](superproject& s) {
       git(s.wc, {"config", "-f", ".gitmodules", "submodule.other.path", "other"});
       git(s.wc, {"config", "-f", ".gitmodules", "submodule.other.url", s.upstream});
     },
     "other=zero sub=second", "M .gitmodules"},
    {"directory gone", [](superproject& s) { fs::remove_all(s.wc + "/sub"); }, "sub=second", "D sub"},
};

TEST(SubmoduleStatusTest, StatesTable) {
  for (const state_case& c : state_cases) {
    SCOPED_TRACE(c.name);
    superproject s;
    c.arrange(s);
    working_tree tree = s.open();
    auto table = submodule_status(tree);
    ASSERT_TRUE(table) << table.error().message();
    std::string shown;
    for (const auto& [path, hash] : *table) shown += (shown.empty() ? "" : " ") + path + "=" + names(hash, s);
    EXPECT_EQ(shown, c.table);

    auto changes = compare_index_with_working_tree(tree, comparison_direction::index_to_working_tree);
    ASSERT_TRUE(changes) << changes.error().message();
    std::string listed;
    for (const change& ch : *changes) {
      listed += std::string(listed.empty() ? "" : ", ") +
                (ch.kind == change_kind::added     ? "A "
                 : ch.kind == change_kind::removed ? "D "
                                                   : "M ") +
                ch.path;
    }
    EXPECT_EQ(listed, c.changes);
  }
}

TEST(SubmoduleStatusTest, CheckedOutCommitIsWhatGitSeesChanged) {
  superproject s;
  git(s.wc + "/sub", {"checkout", "-q", s.first.hex()});
  working_tree tree = s.open();
  auto changes = compare_index_with_working_tree(tree, comparison_direction::index_to_working_tree);
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->size(), 1u);
  const change& c = changes->front();
  EXPECT_EQ(git(s.wc, {"--no-optional-locks", "diff", "--name-status"}), "M\t" + c.path + "\n");
  EXPECT_EQ(c.from, (change_entry{s.second, 0160000}));
  EXPECT_EQ(c.to, (change_entry{s.first, 0160000}));
  auto unstaged = contains_unstaged_changes(tree);
  ASSERT_TRUE(unstaged) << unstaged.error().message();
  EXPECT_TRUE(*unstaged);
}

TEST(SubmoduleStatusTest, RecordsComeFromGitmodulesAndTheConfiguration) {
  superproject s;
  s.add_lib("/from/gitmodules", false);
  git(s.wc, {"config", "submodule.sub.url", "/from/config"});
  working_tree tree = s.open();
  auto records = list_submodules(tree);
  ASSERT_TRUE(records) << records.error().message();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].config.name, "lib");
  EXPECT_EQ((*records)[0].config.path, "libs/lib");
  EXPECT_EQ((*records)[0].config.url, "/from/gitmodules");
  EXPECT_FALSE((*records)[0].initialised);
  EXPECT_EQ((*records)[1].config.name, "sub");
  EXPECT_EQ((*records)[1].config.path, "sub");
  EXPECT_EQ((*records)[1].config.url, "/from/config");
  EXPECT_TRUE((*records)[1].initialised);
}

TEST(SubmoduleStatusTest, FoundByNameNotByPath) {
  superproject s;
  git(s.wc, {"config", "-f", ".gitmodules", "submodule.lib-name.path", "libs/lib"});
  git(s.wc, {"config", "-f", ".gitmodules", "submodule.lib-name.url", s.upstream});
  working_tree tree = s.open();
  auto found = find_submodule(tree, "lib-name");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->config.path, "libs/lib");
  for (const std::string name : {"libs/lib", "Lib-name", "lib", ""}) {
    auto missing = find_submodule(tree, name);
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error().message(), "submodule not found");
  }
}

TEST(SubmoduleStatusTest, WithoutGitmodulesNothingElseIsRead) {
  superproject s;
  fs::remove(s.wc + "/.gitmodules");
  write_file(s.wc + "/.git/config", "[core\n");
  working_tree tree = s.open();
  auto records = list_submodules(tree);
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_TRUE(records->empty());
  auto table = submodule_status(tree);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_TRUE(table->empty());
}

TEST(SubmoduleStatusTest, FailuresOfTheFiles) {
  const std::pair<std::function<void(superproject&)>, std::string> cases[] = {
      {[](superproject& s) {
         fs::rename(s.wc + "/.gitmodules", s.wc + "/modules.txt");
         fs::create_symlink("modules.txt", s.wc + "/.gitmodules");
       },
       ".gitmodules is a symlink"},
      {[](superproject& s) { write_file(s.wc + "/.gitmodules", "[submodule \"x\"\n"); },
       "1:15: expected right bracket"},
      {[](superproject& s) { write_file(s.wc + "/.git/config", "[core]\nbare\n[\n"); }, "3:2: expected section name"},
  };
  for (const auto& [arrange, failure] : cases) {
    superproject s;
    arrange(s);
    working_tree tree = s.open();
    auto records = list_submodules(tree);
    ASSERT_FALSE(records) << failure;
    const std::string text = records.error().message();
    EXPECT_EQ(text.substr(0, failure.size()), failure);
    auto table = submodule_status(tree);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message(), text);
    auto found = find_submodule(tree, "sub");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), text);
  }
}

TEST(SubmoduleStatusTest, InitialisesAMissingRepository) {
  superproject s;
  s.add_lib(s.upstream, true);
  working_tree tree = s.open();
  for (int run = 0; run < 2; ++run) {
    auto table = submodule_status(tree);
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->at("libs/lib"), s.first);
  }
  const std::string storage = s.wc + "/.git/modules/lib";
  EXPECT_EQ(read_file(storage + "/HEAD"), "ref: refs/heads/master\n");
  for (const std::string d : {"objects/info", "objects/pack", "refs/heads", "refs/tags"}) {
    EXPECT_TRUE(fs::is_directory(storage + "/" + d)) << d;
  }
  EXPECT_EQ(read_file(s.wc + "/libs/lib/.git"), "gitdir: ../../.git/modules/lib\n");
  const auto config = [&](const std::string& key) { return trim(git(storage, {"config", "-f", "config", key})); };
  EXPECT_EQ(config("core.worktree"), "../../../libs/lib");
  EXPECT_EQ(config("core.bare"), "false");
  EXPECT_EQ(config("remote.origin.url"), s.upstream);
  EXPECT_EQ(config("remote.origin.fetch"), "+refs/heads/*:refs/remotes/origin/*");
  // git takes the pair for a working copy and its repository, and fetches.
  EXPECT_EQ(trim(git(s.wc + "/libs/lib", {"rev-parse", "--absolute-git-dir"})), storage);
  EXPECT_EQ(trim(git(s.wc + "/libs/lib", {"rev-parse", "--show-toplevel"})), s.wc + "/libs/lib");
  git(s.wc + "/libs/lib", {"fetch", "-q", "origin"});
  EXPECT_EQ(rev(storage, "refs/remotes/origin/master"), s.second);

  auto changes = compare_index_with_working_tree(tree, comparison_direction::index_to_working_tree);
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_TRUE(changes->empty());
}

TEST(SubmoduleStatusTest, AnScpLikeUrlFailsAfterTheRepositoryIsMade) {
  superproject s;
  s.add_lib("git@example.com:group/lib.git", true);
  working_tree tree = s.open();
  auto failed = submodule_status(tree);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "parse \"git@example.com:group/lib.git\": first path segment in URL cannot contain colon");
  const std::string storage = s.wc + "/.git/modules/lib";
  EXPECT_EQ(read_file(storage + "/HEAD"), "ref: refs/heads/master\n");
  EXPECT_EQ(testing::run({"git", "config", "-f", "config", "--get-regexp", "^remote[.]"}, storage).exit_status, 1);
  auto table = submodule_status(tree);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->at("libs/lib"), s.first);
}

TEST(SubmoduleStatusTest, ANameWithAParentElementTouchesNothing) {
  superproject s;
  git(s.wc, {"config", "-f", ".gitmodules", "submodule.../evil.path", "evil"});
  git(s.wc, {"config", "-f", ".gitmodules", "submodule.../evil.url", s.upstream});
  git(s.wc, {"config", "submodule.../evil.url", s.upstream});
  fs::remove_all(s.wc + "/.git/modules");
  const auto before = testing::tree_picture(s.dir.path());
  working_tree tree = s.open();
  auto table = submodule_status(tree);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().message(), "submodule name \"../evil\" has a \"..\" element");
  EXPECT_EQ(testing::tree_picture(s.dir.path()), before);
}

TEST(SubmoduleStatusTest, APathThatClimbsOutIsRefused) {
  superproject s;
  // ".gitmodules" without a URL keeps such a record; the configuration gives one.
  git(s.wc, {"config", "-f", ".gitmodules", "submodule.out.path", "../out"});
  git(s.wc, {"config", "submodule.out.url", s.upstream});
  working_tree tree = s.open();
  auto table = submodule_status(tree);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().message(), "chroot boundary crossed");
  EXPECT_FALSE(path_exists(s.dir / "out"));
}

// A path with a ".." element anywhere is refused, with a URL in
// ".gitmodules" or without, before anything is made.
TEST(SubmoduleStatusTest, APathWithAParentElementIsRefused) {
  const struct {
    std::string path;
    bool with_url;
    std::string failure;
  } cases[] = {
      {"libs/../lib", true, "invalid submodule path \"libs/../lib\""},
      {"libs/../lib", false, "invalid submodule path \"libs/../lib\""},
      {"libs/x/../../lib", true, "invalid submodule path \"libs/x/../../lib\""},
      {"libs/../../out", true, "chroot boundary crossed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.with_url ? " with a URL" : ""));
    superproject s;
    git(s.wc, {"config", "-f", ".gitmodules", "submodule.lib.path", c.path});
    if (c.with_url) git(s.wc, {"config", "-f", ".gitmodules", "submodule.lib.url", s.upstream});
    git(s.wc, {"config", "submodule.lib.url", s.upstream});
    const auto before = testing::tree_picture(s.dir.path());
    working_tree tree = s.open();
    auto records = list_submodules(tree);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().message(), c.failure);
    auto table = submodule_status(tree);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message(), c.failure);
    EXPECT_EQ(testing::tree_picture(s.dir.path()), before);
  }
}

// An initialised submodule without a repository whose path runs through a
// symbolic link: refused before its storage or its ".git" file is made.
TEST(SubmoduleStatusTest, APathThroughALinkMakesNothing) {
  for (const std::string link : {"libs", "libs/lib"}) {
    SCOPED_TRACE(link);
    superproject s;
    s.add_lib(s.upstream, true);
    fs::create_directories(s.dir / "outside");
    if (link != "libs") fs::create_directories(s.wc + "/libs");
    fs::create_directory_symlink(s.dir / "outside", s.wc + "/" + link);
    const auto before = testing::tree_picture(s.dir.path());
    working_tree tree = s.open();
    auto table = submodule_status(tree);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message(), "path \"libs/lib/.git\" is beyond a symbolic link");
    EXPECT_EQ(testing::tree_picture(s.dir.path()), before);
    EXPECT_FALSE(path_exists(s.wc + "/.git/modules/lib"));
  }
}

TEST(InitRepositoryTest, StorageInTheWorkingCopysGitDirectory) {
  temp_dir dir;
  const rooted_file_space storage(dir / "x/.git");
  const rooted_file_space working(dir / "x");
  auto made = init_repository(storage, working);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->directory(), dir / "x/.git");
  EXPECT_EQ(made->worktree_directory(), dir / "x");
  EXPECT_TRUE(fs::is_directory(dir / "x/.git"));
  EXPECT_FALSE(path_exists(dir / "x/.git/config"));
  EXPECT_EQ(trim(git(dir / "x", {"rev-parse", "--git-dir"})), ".git");
  auto again = init_repository(storage, working);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "repository already exists");
}

TEST(InitRepositoryTest, StorageElsewhere) {
  temp_dir dir;
  auto made = init_repository(rooted_file_space(dir / "store/lib"), rooted_file_space(dir / "work/lib"));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(read_file(dir / "work/lib/.git"), "gitdir: ../../store/lib\n");
  EXPECT_EQ(trim(git(dir / "store/lib", {"config", "-f", "config", "core.worktree"})), "../../work/lib");
  EXPECT_EQ(trim(git(dir / "work/lib", {"rev-parse", "--show-toplevel"})), dir / "work/lib");
}

struct url_case {
  std::string module;
  std::string config;   // the superproject's configuration
  std::string outcome;  // the module URL, or the failure
};

TEST(ModuleUrlTest, Table) {
  const std::string origin = "[remote \"origin\"]\nurl = ";
  const url_case cases[] = {
      {"../lib.git", origin + "https://example.com/group/super.git\n", "https://example.com/group/lib.git"},
      {"./lib", origin + "/srv/super\n", "/srv/super/lib"},
      {"../../lib", origin + "file:///srv/a/super\n", "file:///srv/lib"},
      {"../../../../lib", origin + "https://h/a\n", "https://h/lib"},
      {"../lib", origin + "\"https://user:pw@example.com:8443/a/b?x=1#frag\"\n",
       "https://user:pw@example.com:8443/a/lib?x=1#frag"},
      {"../my lib", origin + "\"https://example.com/a b/super\"\n", "https://example.com/a%20b/my%20lib"},
      {"../lib", origin + "http://[::1]:8080/super\n", "http://[::1]:8080/lib"},
      {"../lib", origin + "ssh://git@example.com/super.git\n", "ssh://git@example.com/lib"},
      {"../lib", "[url \"https://example.com/\"]\ninsteadOf = ex:\n" + origin + "ex:group/super\n",
       "https://example.com/group/lib"},
      {"../lib",
       "[remote \"zeta\"]\nurl = https://z.example/super\n[remote \"backup\"]\nurl = https://b.example/x/super\n",
       "https://b.example/x/lib"},
      {"../lib",
       "[remote \"origin\"]\nfetch = +refs/heads/*:refs/remotes/origin/*\n[remote \"zeta\"]\nurl = /z/super\n",
       "/z/lib"},
      {"../lib", "", "../lib"},
      {"./lib/../x", "", "x"},
      {"https://example.com/abs/../lib", origin + "/srv/super\n", "https://example.com/abs/../lib"},
      {"/srv/lib", origin + "https://example.com/super\n", "/srv/lib"},
      {"git@example.com:group/lib.git", origin + "/srv/super\n",
       "parse \"git@example.com:group/lib.git\": first path segment in URL cannot contain colon"},
      {"../lib", origin + "git@example.com:group/super.git\n",
       "parse \"git@example.com:group/super.git\": first path segment in URL cannot contain colon"},
      {"https://u:secret@example.com/a\x7f", "",
       "parse \"https://u:***@example.com/a\\x7f\": net/url: invalid control character in URL"},
      {"../lib", "[core\n", "1:6: expected subsection name or right bracket"},
  };
  for (const url_case& c : cases) {
    SCOPED_TRACE(c.module + " from " + c.config);
    temp_dir dir;
    write_file(dir / "config", c.config);
    auto url = module_url(c.module, rooted_file_space(dir.path()));
    EXPECT_EQ(url ? *url : url.error().message(), c.outcome);
  }
}

}  // namespace
}  // namespace pull
