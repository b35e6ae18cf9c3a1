// The pull command run as a program: argument, path line, opening of the
// working copy and the console lines, against real directories made by git.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/console_lines.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

// The failure a run over an opened working copy ends with after the info
// line: these working copies have no remote "origin".
constexpr const char* pull_failure = "remote not found";

// What a run over a working copy prints after its path line.
std::string opened() { return blue("git pull origin") + red(std::string("error: ") + pull_failure); }
// The red line a run ends with when it stops before any remote is asked for; unlike opened(), no
// blue "git pull origin" line comes before it.
std::string failed(const std::string& text) { return red("error: " + text); }

// One commit holding a top-level file and one in "sub", so the cases can name a subdirectory and a
// file inside a working copy as well as its root.
void make_working_copy(const std::string& root, const std::string& name) {
  git(root, {"init", "-q", name});
  write_file(root + "/" + name + "/tracked.txt", "one\n");
  write_file(root + "/" + name + "/sub/inner.txt", "two\n");
  git(root + "/" + name, {"add", "."});
  git(root + "/" + name, {"commit", "-q", "-m", "first"});
}

// A working copy whose repository lives elsewhere, named by a ".git" file
// with the given content; "{root}" in it stands for the temporary directory.
void make_git_file_copy(const std::string& root, const std::string& name, const std::string& content) {
  // The repository is built as an ordinary working copy first. Its .git directory is then moved to
  // store/<name>.git, which the "gitdir:" line in content is meant to name. The named directory
  // then receives only the .git file.
  make_working_copy(root, "origin-of-" + name);
  std::filesystem::create_directories(root + "/store");
  std::filesystem::rename(root + "/origin-of-" + name + "/.git", root + "/store/" + name + ".git");
  write_file(root + "/" + name + "/.git", replace_all(content, "{root}", root));
}

// One row of the table. setup builds the tree below a fresh temporary directory, then the program
// runs once and its whole standard output is compared with expected.
struct cli_case {
  const char* name;
  std::function<void(const std::string& root)> setup;
  // In args, program, directory and expected, "{root}" stands for the
  // temporary directory and "{bin}" for the built binary.
  std::vector<std::string> args;
  // The complete standard output: path line, coloured lines and line feeds, with the placeholders
  // expanded before comparing.
  std::string expected;
  // The current directory of the run. Cases leaving it at "{root}" run from the temporary
  // directory itself.
  std::string directory = "{root}";
  // Becomes argv[0]. Only while it stays "{bin}" does the test go through run_pull; any other
  // value is executed by path with run.
  std::string program = "{bin}";
};

// 300 bytes is more than the 255-byte limit Linux file systems put on one path component, so stat
// fails with "File name too long" before the directory's odd name matters.
const std::string long_name(300, 'n');

// working_copy and git_file capture their arguments by value, because the lambdas they return are
// stored in the vector and called long after this function returns.
std::vector<cli_case> cases() {
  const auto working_copy = [](const std::string& name) {
    return [name](const std::string& root) { make_working_copy(root, name); };
  };
  const auto git_file = [](const std::string& name, const std::string& content) {
    return [name, content](const std::string& root) { make_git_file_copy(root, name, content); };
  };
  const auto nothing = [](const std::string&) {};
  return {
      {"NoArgumentPrintsOnlyTheUsage", nothing, {}, cyan("Usage: {bin} <path>")},
      {"UsageShowsTheCommandWordAsPassed",
       [](const std::string& root) {
         // The link's directory holds a blank, and the program is then called through a ".." path.
         // The usage line must therefore show argv[0] exactly as passed, neither resolved nor
         // cleaned.
         std::filesystem::create_directories(root + "/bin dir");
         std::filesystem::create_symlink(PULL_BINARY, root + "/bin dir/pull");
       },
       {},
       cyan("Usage: {root}/bin dir/../bin dir/pull <path>"),
       "{root}",
       "{root}/bin dir/../bin dir/pull"},
      {"WorkingCopy", working_copy("wc"), {"{root}/wc"}, "{root}/wc\n" + opened()},
      {"ExtraArgumentsAreIgnored", working_copy("wc"), {"{root}/wc", "{root}/missing", ""},
       "{root}/wc\n" + opened()},
      {"WorkingCopyOnAnUnbornBranch", [](const std::string& root) { git(root, {"init", "-q", "fresh"}); },
       {"{root}/fresh"}, "{root}/fresh\n" + opened()},
      {"EmptyPathOpensTheCurrentDirectory", working_copy("wc"), {""}, "\n" + opened(), "{root}/wc"},
      {"EmptyPathInADirectoryThatHoldsNoRepository", nothing, {""},
       "\n" + failed("repository does not exist")},
      {"RelativePathIsPrintedUnchanged", working_copy("wc"), {"./wc/sub/..//"}, "./wc/sub/..//\n" + opened()},
      {"PercentInThePathIsPrintedUnchanged", working_copy("100%s%d%%"), {"{root}/100%s%d%%"},
       "{root}/100%s%d%%\n" + opened()},
      {"BareRepository", [](const std::string& root) { git(root, {"init", "-q", "--bare", "bare.git"}); },
       {"{root}/bare.git"}, "{root}/bare.git\n" + failed("worktree not available in a bare repository")},
      {"GitDirectoryOfAWorkingCopy", working_copy("wc"), {"{root}/wc/.git"},
       "{root}/wc/.git\n" + failed("worktree not available in a bare repository")},
      {"SubdirectoryOfAWorkingCopy", working_copy("wc"), {"{root}/wc/sub"},
       "{root}/wc/sub\n" + failed("repository does not exist")},
      {"FileInAWorkingCopy", working_copy("wc"), {"{root}/wc/tracked.txt"},
       "{root}/wc/tracked.txt\n" + failed("repository does not exist")},
      {"NonexistentPath", nothing, {"{root}/missing-\xff-\xc3\xa9/deeper"},
       "{root}/missing-\xff-\xc3\xa9/deeper\n" + failed("repository does not exist")},
      {"RepositoryWithoutHead",
       [](const std::string& root) {
         make_working_copy(root, "wc");
         // Without HEAD the directory no longer opens as a repository, so it gets the same error
         // as a missing path.
         std::filesystem::remove(root + "/wc/.git/HEAD");
       },
       {"{root}/wc"}, "{root}/wc\n" + failed("repository does not exist")},
      {"HeadOnlyInPackedRefs",
       [](const std::string& root) {
         make_working_copy(root, "wc");
         std::filesystem::remove(root + "/wc/.git/HEAD");
         // HEAD now appears only as a packed-refs entry under the peeled header. Opening succeeds
         // and the run goes on to fail at the missing remote.
         write_file(root + "/wc/.git/packed-refs",
                    "# pack-refs with: peeled\n0123456789abcdef0123456789abcdef01234567 HEAD\n");
       },
       {"{root}/wc"}, "{root}/wc\n" + opened()},
      {"NoHeadAndAMalformedPackedRefs",
       [](const std::string& root) {
         make_working_copy(root, "wc");
         std::filesystem::remove(root + "/wc/.git/HEAD");
         // The blank after "HEAD" makes the line malformed. Opening therefore stops with that
         // error instead of treating HEAD as absent.
         write_file(root + "/wc/.git/packed-refs", "0123456789abcdef0123456789abcdef01234567 HEAD \n");
       },
       {"{root}/wc"}, "{root}/wc\n" + failed("malformed packed-ref")},
      {"GitLinkToARepositoryDirectory",
       [](const std::string& root) {
         make_working_copy(root, "wc");
         std::filesystem::create_directories(root + "/linked");
         // linked/.git is a directory link to wc's repository, and it opens as a working copy
         // rooted at linked.
         std::filesystem::create_directory_symlink("../wc/.git", root + "/linked/.git");
       },
       {"{root}/linked"}, "{root}/linked\n" + opened()},
      {"GitFileWithRelativeDotDotPathAndCrLf",
       git_file("relative", "gitdir: ../store/elsewhere/../relative.git\r\nignored second line\n"),
       {"{root}/relative"}, "{root}/relative\n" + opened()},
      {"GitFileWithAbsolutePathAndBlanks", git_file("absolute", "gitdir: \t {root}/store/absolute.git \t"),
       {"{root}/absolute"}, "{root}/absolute\n" + opened()},
      {"GitFileWithoutBlankAfterColon", git_file("tight", "gitdir:../store/tight.git\n"), {"{root}/tight"},
       "{root}/tight\n" + failed(".git file has no gitdir:  prefix")},
      {"EmptyGitFile", git_file("empty", ""), {"{root}/empty"},
       "{root}/empty\n" + failed(".git file has no gitdir:  prefix")},
      {"GitFileNamingAMissingDirectory", git_file("dangling", "gitdir: ../store/none.git\n"), {"{root}/dangling"},
       "{root}/dangling\n" + failed("repository does not exist")},
      {"GitEntryThatCannotBeExamined",
       [](const std::string& root) {
         std::filesystem::create_directories(root + "/loop");
         // .git points at itself, so stat fails with ELOOP and the error line carries the system's
         // text for it.
         std::filesystem::create_symlink(".git", root + "/loop/.git");
       },
       {"{root}/loop"}, "{root}/loop\n" + failed("stat {root}/loop/.git: Too many levels of symbolic links")},
      // The system's text names the path, so the error line carries the "%s"
      // and the line feed of the directory name unchanged.
      {"SystemErrorWithPercentAndLineFeed",
       [](const std::string& root) { std::filesystem::create_directories(root + "/50%s\nx"); },
       {"{root}/50%s\nx/" + long_name},
       "{root}/50%s\nx/" + long_name + "\n" + failed("stat {root}/50%s\nx/" + long_name + ": File name too long")},
  };
}

// Lets gtest show a failing case by its name rather than by the bytes of the struct and its
// std::function.
void PrintTo(const cli_case& c, std::ostream* out) { *out << c.name; }

class PullCommand : public ::testing::TestWithParam<cli_case> {};

TEST_P(PullCommand, PrintsExactlyAndExitsWithOne) {
  const cli_case& c = GetParam();
  temp_dir root;
  c.setup(root.path());
  // Both placeholders are replaced in every field, including expected text that embeds the root
  // path.
  const auto expand = [&](const std::string& text) {
    return replace_all(replace_all(text, "{root}", root.path()), "{bin}", PULL_BINARY);
  };
  // argv holds the full command line. run_pull later gets only the arguments after argv[0],
  // because it supplies the binary itself.
  std::vector<std::string> argv{expand(c.program)};
  for (const auto& a : c.args) argv.push_back(expand(a));
  const std::string directory = expand(c.directory);

  const command_result r = c.program == "{bin}" ? run_pull({argv.begin() + 1, argv.end()}, directory)
                                                : run(argv, directory);
  EXPECT_EQ(r.output, expand(c.expected));
  // Every row expects status 1, the usage case included: none of these working copies can finish a
  // pull.
  EXPECT_EQ(r.exit_status, 1);

  // Nothing goes to standard error: run it again with that stream in a file.
  const std::string errors_file = root / "stderr.txt";
  // "sh" fills $0 and the file name is $1. The script shifts the file name away and execs the rest
  // with only standard error sent to that file, so standard output still reaches run.
  std::vector<std::string> shell{"sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", errors_file};
  shell.insert(shell.end(), argv.begin(), argv.end());
  const command_result again = run(shell, directory);
  // The same output and status as the first run show that moving standard error elsewhere changes
  // nothing the user sees.
  EXPECT_EQ(again.output, r.output);
  EXPECT_EQ(again.exit_status, r.exit_status);
  EXPECT_EQ(read_file(errors_file), "");
}

// Each instance is named by its case's name field, so every name must stay a valid gtest
// identifier: letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Runs, PullCommand, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<cli_case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pull::testing
