// The repository configuration over real "config" files: records, failures,
// URL rewriting, and writing.
#include "repository/repository_config.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// Each test gets a fresh temporary directory. write_config_text writes its "config" file, and
// read_config, find_remote and the writers reach it through files.
class RepositoryConfigTest : public ::testing::Test {
 protected:
  void write_config_text(const std::string& text) { write_file(dir / "config", text); }
  temp_dir dir;
  // files is declared after dir, so dir already exists when files is built from dir.path().
  rooted_file_space files{dir.path()};
};

// The first pass runs with no config file and the second with an empty one. Both must give no
// remotes and a pack window of 10, and find_remote must fail the same way.
TEST_F(RepositoryConfigTest, MissingOrEmptyFileIsTheEmptyConfiguration) {
  for (bool present : {false, true}) {
    if (present) write_config_text("");
    auto config = read_config(files);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_TRUE(config->remotes.empty());
    EXPECT_EQ(config->pack_window, 10u);
    auto remote = find_remote(files, "origin");
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().message(), "remote not found");
  }
}

// The section name ignores case ("REMOTE") and so do keys ("Url", "URL"), but the subsection does
// not, so "Origin" is a separate remote. The two "origin" sections merge in file order, giving
// URLs "first" then "second". "[remote]" without a name makes no record, so list_remotes counts
// origin, Origin and bare. urls_as_written stays empty here, where the file has no url sections.
TEST_F(RepositoryConfigTest, RemotesByExactNameWithAllTheirValues) {
  write_config_text(
      "[REMOTE \"origin\"]\n\tUrl = first\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
      "[remote \"Origin\"]\n\turl = other\n"
      "[remote \"origin\"]\n\tURL = second\n\tfetch = refs/tags/v1:refs/tags/v1\n"
      "[remote]\n\turl = no record\n"
      "[remote \"bare\"]\n");
  auto origin = find_remote(files, "origin");
  ASSERT_TRUE(origin) << origin.error().message();
  EXPECT_EQ(origin->urls, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(origin->fetch,
            (std::vector<std::string>{"+refs/heads/*:refs/remotes/origin/*", "refs/tags/v1:refs/tags/v1"}));
  EXPECT_TRUE(origin->urls_as_written.empty());
  auto bare = find_remote(files, "bare");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->urls.empty());
  EXPECT_TRUE(bare->fetch.empty());  // reading adds no default refspec
  EXPECT_EQ(list_remotes(files)->size(), 3u);
}

TEST_F(RepositoryConfigTest, ReadFailuresAnywhereInTheFile) {
  const struct {
    const char* text;
    const char* failure;
  } cases[] = {
      {"[branch \"main\"]\n\tmerge = main\n", "branch config: invalid merge"},
      {"[branch \"main\"]\n\trebase = True\n", "branch config: rebase must be one of 'true' or 'interactive'"},
      {"[branch \"main\"]\n\tmerge = x\n\trebase = bad\n", "branch config: invalid merge"},
      {"[remote \"other\"]\n\tfetch = refs/heads/main\n[remote \"origin\"]\n\turl = u\n",
       "malformed refspec, separators are wrong"},
      {"[remote \"origin\"]\n\tfetch = refs/*:refs/x\n", "malformed refspec, mismatched number of wildcards"},
      {"[pack]\n\twindow = 4294967296\n", "pack.window: parsing \"4294967296\": value out of range"},
      {"[pack]\n\twindow = -1\n", "pack.window: parsing \"-1\": invalid syntax"},
      {"[pack]\n\twindow = ten\n", "pack.window: parsing \"ten\": invalid syntax"},
      {"[core]\n\tbare_flag = 1\n", "2:6: illegal character U+005F '_'"},
  };
  for (const auto& c : cases) {
    write_config_text(c.text);
    auto config = read_config(files);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message(), c.failure) << c.text;
  }
}

// Only the exact value "true" sets bare; a bare key with no value and "True" both leave it false.
// The window accepts the 32-bit maximum and leading zeros ("007" gives 7), and an empty value
// keeps the default of 10.
TEST_F(RepositoryConfigTest, TypedValues) {
  const struct {
    const char* text;
    bool bare;
    std::uint32_t window;
  } cases[] = {
      {"[core]\n\tbare = true\n", true, 10},
      {"[core]\n\tbare\n", false, 10},
      {"[core]\n\tbare = True\n", false, 10},
      {"[pack]\n\twindow = 4294967295\n", false, 4294967295u},
      {"[pack]\n\twindow = 007\n", false, 7},
      {"[pack]\n\twindow =\n", false, 10},
      {"[branch \"b\"]\n\trebase = false\n\tmerge = refs/heads/b\n", false, 10},
  };
  for (const auto& c : cases) {
    write_config_text(c.text);
    auto config = read_config(files);
    ASSERT_TRUE(config) << c.text << config.error().message();
    EXPECT_EQ(config->bare, c.bare) << c.text;
    EXPECT_EQ(config->pack_window, c.window) << c.text;
  }
}

TEST_F(RepositoryConfigTest, InsteadOfTakesTheLongestPrefixOnce) {
  write_config_text(
      "[url \"https://example.com/\"]\n\tinsteadOf = ex:\n"
      "[url \"https://mirror.example.com/deep/\"]\n\tinsteadOf = ex:deep/\n"
      "[url \"ex:\"]\n\tinsteadOf = https://\n"
      "[url \"unused\"]\n"
      "[remote \"origin\"]\n\turl = ex:deep/repo\n\turl = ex:repo\n\turl = plain\n");
  auto origin = find_remote(files, "origin");
  ASSERT_TRUE(origin) << origin.error().message();
  EXPECT_EQ(origin->urls, (std::vector<std::string>{"https://mirror.example.com/deep/repo",
                                                    "https://example.com/repo", "plain"}));
  EXPECT_EQ(origin->urls_as_written, (std::vector<std::string>{"ex:deep/repo", "ex:repo", "plain"}));
}

// Submodule paths that leave the tree are dropped: "../b", and "x\.." after the config escape
// turns the doubled backslash into one. "a..b" is not a ".." component and is kept, and "d", with
// path ".." but no url, is kept as well.
TEST_F(RepositoryConfigTest, SubmodulesThatClimbOutAreDropped) {
  write_config_text(
      "[submodule \"a\"]\n\tpath = lib/a\n\turl = ../a.git\n"
      "[submodule \"b\"]\n\tpath = ../b\n\turl = ../b.git\n"
      "[submodule \"c\"]\n\tpath = x\\\\..\n\turl = ../c.git\n"
      "[submodule \"d\"]\n\tpath = ..\n"
      "[submodule \"e\"]\n\tpath = a..b\n\turl = u\n");
  auto config = read_config(files);
  ASSERT_TRUE(config);
  std::vector<std::string> names;
  for (const auto& [name, s] : config->submodules) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "e"}));
}

// Writing an empty configuration produces a core section with bare = false. The worktree value is
// quoted, with each backslash doubled.
TEST_F(RepositoryConfigTest, WritingAWorktreeAndCreatingARemote) {
  auto config = read_config(files);
  ASSERT_TRUE(config);
  config->worktree = "..\\work\\tree";
  ASSERT_TRUE(write_config(files, *config));
  EXPECT_EQ(read_file(dir / "config"), "[core]\n\tbare = false\n\tworktree = \"..\\\\work\\\\tree\"\n");

  // create_remote appends the remote and, with no fetch refspecs given, adds the forced default
  // for its name. A second create with the same name fails.
  ASSERT_TRUE(create_remote(files, remote_config{"origin", {"https://example.com/r.git"}, {}, {}}));
  EXPECT_EQ(read_file(dir / "config"),
            "[core]\n\tbare = false\n\tworktree = \"..\\\\work\\\\tree\"\n"
            "[remote \"origin\"]\n\turl = https://example.com/r.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n");
  auto again = create_remote(files, remote_config{"origin", {"u"}, {}, {}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "remote already exists");
  // git reads what was written.
  EXPECT_EQ(git(dir.path(), {"config", "--file", dir / "config", "remote.origin.fetch"}),
            "+refs/heads/*:refs/remotes/origin/*\n");
  // Only the owner read and write bits are checked; other bits may vary.
  EXPECT_EQ(testing::permissions_of(dir / "config") & 0600, 0600u);
}

TEST_F(RepositoryConfigTest, ValidationFailuresLeaveTheFileAlone) {
  write_config_text("[core]\n\tbare = false\n");
  const struct {
    const char* name;
    std::function<void(repository_config&)> change;
    const char* failure;
  } cases[] = {
      {"empty remote name", [](repository_config& c) { c.remotes[""] = remote_config{"", {"u"}, {}, {}}; },
       "remote config: empty name"},
      {"no URL", [](repository_config& c) { c.remotes["o"] = remote_config{"o", {}, {}, {}}; },
       "remote config: empty URL"},
      {"held under another name", [](repository_config& c) { c.remotes["o"] = remote_config{"p", {"u"}, {}, {}}; },
       "config invalid key in remote or branch"},
      {"bad refspec", [](repository_config& c) { c.remotes["o"] = remote_config{"o", {"u"}, {}, {"x"}}; },
       "malformed refspec, separators are wrong"},
      // The default refspec made for such names would not read back.
      {"\":\" in a name without refspecs",
       [](repository_config& c) { c.remotes["a:b"] = remote_config{"a:b", {"u"}, {}, {}}; },
       "malformed refspec, separators are wrong"},
      {"\"*\" in a name without refspecs",
       [](repository_config& c) { c.remotes["a*"] = remote_config{"a*", {"u"}, {}, {}}; },
       "malformed refspec, mismatched number of wildcards"},
      {"empty branch name", [](repository_config& c) { c.branches[""] = branch_config{"", "", "", ""}; },
       "branch config: empty name"},
      {"bad merge", [](repository_config& c) { c.branches["b"] = branch_config{"b", "", "main", ""}; },
       "branch config: invalid merge"},
  };
  for (const auto& c : cases) {
    auto config = read_config(files);
    ASSERT_TRUE(config);
    c.change(*config);
    auto written = write_config(files, *config);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().message(), c.failure) << c.name;
    EXPECT_EQ(read_file(dir / "config"), "[core]\n\tbare = false\n") << c.name;
  }
}

// The config is made by git itself, with a rewrite rule, a branch and a key in a section this code
// does not model. After a new remote is added and the config written, origin keeps its URL as
// written ("ex:project"), not the rewritten one. The unknown key and the branch values survive,
// the new remote gets its default fetch refspec, and a reread finds both remotes.
TEST_F(RepositoryConfigTest, RewritingKeepsOtherSectionsAndTheUrlsAsWritten) {
  git(dir.path(), {"init", "-q", "repo"});
  const std::string git_dir = dir / "repo/.git";
  git(dir / "repo", {"remote", "add", "origin", "ex:project"});
  git(dir / "repo", {"config", "url.https://example.com/.insteadOf", "ex:"});
  git(dir / "repo", {"config", "branch.master.remote", "origin"});
  git(dir / "repo", {"config", "branch.master.merge", "refs/heads/master"});
  git(dir / "repo", {"config", "custom.key", "kept value"});
  rooted_file_space repo(git_dir);
  auto config = read_config(repo);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->remotes.at("origin").urls, std::vector<std::string>{"https://example.com/project"});
  config->remotes["second"] = remote_config{"second", {"file:///elsewhere"}, {}, {}};
  ASSERT_TRUE(write_config(repo, *config));
  EXPECT_EQ(git(dir / "repo", {"config", "remote.origin.url"}), "ex:project\n");
  EXPECT_EQ(git(dir / "repo", {"config", "remote.second.fetch"}), "+refs/heads/*:refs/remotes/second/*\n");
  EXPECT_EQ(git(dir / "repo", {"config", "custom.key"}), "kept value\n");
  EXPECT_EQ(git(dir / "repo", {"config", "branch.master.merge"}), "refs/heads/master\n");
  auto reread = read_config(repo);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->remotes.size(), 2u);
}

}  // namespace
}  // namespace pull
