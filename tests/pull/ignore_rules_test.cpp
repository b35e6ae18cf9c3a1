#include "pull/ignore_rules.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::temp_dir;
using testing::write_file;

// "a/b/c" as its elements; "" has none.
std::vector<std::string> elements_of(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  for (;;) {
    const std::size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out.append(i == 0 ? "" : separator).append(parts[i]);
  return out;
}

// The pattern's marks and elements: "!" when negated, the elements joined
// with "|", then " dir" and " path" for the two kinds.
std::string shape(const ignore_pattern& p) {
  std::vector<std::string> texts;
  for (const name_pattern& e : p.elements) texts.push_back(e.text());
  return (p.negated ? "!" : "") + joined(texts, "|") + (p.directory_only ? " dir" : "") +
         (p.path_pattern ? " path" : "");
}

// "domain:shape".
std::string placed_shape(const ignore_pattern& p) { return joined(p.domain, "/") + ":" + shape(p); }

struct parse_case {
  std::string line;
  std::optional<std::string> shape;
};

TEST(ParseIgnoreLineTest, Table) {
  const parse_case cases[] = {
      // Skipped lines.
      {"", std::nullopt},
      {"# comment", std::nullopt},
      {"#", std::nullopt},
      {"   ", std::nullopt},
      {"\t \t", std::nullopt},
      {" #x", " #x"},
      {"\\#x", "\\#x"},
      // Marks.
      {"foo", "foo"},
      {"!foo", "!foo"},
      {"!!foo", "!!foo"},
      {"\\!foo", "\\!foo"},
      {"foo/", "foo dir"},
      {"!foo/", "!foo dir"},
      {"/foo", "|foo path"},
      {"a/b/", "a|b dir path"},
      {"foo//", "foo| dir path"},
      {"a//b", "a||b path"},
      {"**/x", "**|x path"},
      {"/", " dir"},
      {"!", "!"},
      // Trailing spaces go, unless after a backslash; other white space stays.
      {"foo  ", "foo"},
      {"foo\\ ", "foo\\ "},
      {"foo\\  ", "foo\\"},
      {"foo\t", "foo\t"},
      {"  foo", "  foo"},
      {"foo/ ", "foo dir"},
      {"foo /", "foo  dir"},
      {"! foo ", "! foo"},
  };
  for (const auto& c : cases) {
    const std::optional<ignore_pattern> p = parse_ignore_line(c.line, {});
    ASSERT_EQ(p.has_value(), c.shape.has_value()) << c.line;
    if (p) {
      EXPECT_EQ(shape(*p), *c.shape) << c.line;
    }
  }
}

TEST(ParseIgnoreLineTest, KeepsTheDomain) {
  EXPECT_EQ(placed_shape(*parse_ignore_line("x", {"a", "b"})), "a/b:x");
}

struct match_case {
  std::string domain;
  std::vector<std::string> lines;
  std::string path;
  bool is_directory;
  bool ignored;
};

bool ignored_by(const match_case& c) {
  std::vector<ignore_pattern> patterns;
  for (const std::string& line : c.lines) patterns.push_back(*parse_ignore_line(line, elements_of(c.domain)));
  return ignore_matcher(std::move(patterns)).match(elements_of(c.path), c.is_directory);
}

constexpr bool file = false;
constexpr bool dir = true;

TEST(IgnoreMatcherTest, Table) {
  const match_case cases[] = {
      // A plain name matches any element below the domain.
      {"", {"foo"}, "foo", file, true},
      {"", {"foo"}, "x/foo", file, true},
      {"", {"foo"}, "foo/x", file, true},
      {"", {"foo"}, "foox", file, false},
      {"", {"foo"}, "Foo", file, false},
      {"", {"*.o"}, "src/a.o", file, true},
      {"", {"**"}, "anything", file, true},
      // Directory-only: the named entry must be a directory; what is beneath
      // one is out at any depth.
      {"", {"foo/"}, "foo", file, false},
      {"", {"foo/"}, "foo", dir, true},
      {"", {"foo/"}, "foo/x", file, true},
      {"", {"foo/"}, "a/foo/b/c", file, true},
      {"", {"foo/"}, "a/foo", file, false},
      // A leading "/" anchors the name at the domain.
      {"", {"/foo"}, "foo", file, true},
      {"", {"/foo"}, "foo/x", file, true},
      {"", {"/foo"}, "a/foo", file, false},
      {"", {"/foo/"}, "foo", file, false},
      {"", {"/foo/"}, "foo", dir, true},
      {"", {"/foo/"}, "foo/x", file, true},
      // Path patterns match from the domain down, and everything beneath.
      {"", {"a/b"}, "a/b", file, true},
      {"", {"a/b"}, "a/b/c", file, true},
      {"", {"a/b"}, "x/a/b", file, false},
      {"", {"a/b"}, "a/x/b", file, false},
      {"", {"a/b"}, "a", dir, false},
      {"", {"a/*/c"}, "a/b/c", file, true},
      {"", {"a/*/c"}, "a/c", file, false},
      {"", {"[ab]/c"}, "b/c", file, true},
      {"", {"a//b"}, "a/b", file, true},
      // "**" between two names: zero or more elements between them.
      {"", {"a/**/b"}, "a/b", file, true},
      {"", {"a/**/b"}, "a/x/b", file, true},
      {"", {"a/**/b"}, "a/x/y/b", file, true},
      {"", {"a/**/b"}, "a/b/z", file, true},
      {"", {"a/**/b"}, "a/x", file, false},
      {"", {"a/**/b"}, "a", dir, false},
      {"", {"a/**/b"}, "x/a/b", file, false},
      // The first match after "**" is taken and never revisited.
      {"", {"a/**/b/c"}, "a/b/c", file, true},
      {"", {"a/**/b/c"}, "a/x/b/c", file, true},
      {"", {"a/**/b/c"}, "a/b/x/b/c", file, false},
      // An empty element cancels the "**" before it.
      {"", {"a/**//b"}, "a/b", file, true},
      {"", {"a/**//b"}, "a/x/b", file, false},
      // "**" first: the name at any depth.
      {"", {"**/foo"}, "foo", file, true},
      {"", {"**/foo"}, "x/y/foo", file, true},
      {"", {"**/foo"}, "x/foo/z", file, true},
      {"", {"**/foo"}, "x/foox", file, false},
      // "**" last: the entry itself, a file included, and all beneath it.
      {"", {"foo/**"}, "foo", file, true},
      {"", {"foo/**"}, "foo", dir, true},
      {"", {"foo/**"}, "foo/x/y", file, true},
      {"", {"foo/**"}, "x/foo", file, false},
      {"", {"/**"}, "x", file, false},
      {"", {"a/**/"}, "a", file, false},
      {"", {"a/**/"}, "a", dir, true},
      {"", {"a/**/"}, "a/x", file, true},
      // Directory-only path patterns.
      {"", {"a/**/b/"}, "a/x/b", file, false},
      {"", {"a/**/b/"}, "a/x/b", dir, true},
      {"", {"a/**/b/"}, "a/x/b/y", file, true},
      // "**" inside an element fails the pattern; a malformed element
      // matches nothing.
      {"", {"a/x**"}, "a/x", file, false},
      {"", {"a/**b"}, "a/xb", file, false},
      {"", {"[x"}, "[x", file, false},
      {"", {"a/[x"}, "a/[x", file, false},
      // The last pattern that matches decides.
      {"", {}, "x", file, false},
      {"", {"!x"}, "x", file, false},
      {"", {"*.log", "!keep.log"}, "keep.log", file, false},
      {"", {"*.log", "!keep.log"}, "a.log", file, true},
      {"", {"!keep.log", "*.log"}, "keep.log", file, true},
      {"", {"build/", "!build/keep"}, "build/keep", file, false},
      {"", {"foo", "!bar"}, "foo/bar", file, false},
      {"", {"foo", "!bar"}, "foo/baz", file, true},
      // A domain: only paths strictly below it, its elements compared exactly.
      {"sub", {"foo"}, "sub/foo", file, true},
      {"sub", {"foo"}, "sub/x/foo", file, true},
      {"sub", {"foo"}, "foo", file, false},
      {"sub", {"foo"}, "other/foo", file, false},
      {"sub", {"*"}, "sub", dir, false},
      {"sub", {"*"}, "Sub/x", file, false},
      {"sub", {"/foo"}, "sub/foo", file, true},
      {"sub", {"/foo"}, "sub/x/foo", file, false},
      {"sub", {"a/b"}, "sub/a/b", file, true},
      {"sub", {"a/b"}, "a/b", file, false},
      {"a/b", {"*"}, "a/b/c", file, true},
      {"a/b", {"*"}, "a/bc/d", file, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ignored_by(c), c.ignored) << "[" << c.domain << "] " << joined(c.lines, " ; ") << " against "
                                        << c.path << (c.is_directory ? "/" : "");
  }
}

// Many "**" against a deep path finish at once.
TEST(IgnoreMatcherTest, ManyAnyLevelsAgainstADeepPath) {
  std::string hostile;
  for (int i = 0; i < 1000; ++i) hostile += "**/a*a*a*a*b/";
  const std::vector<std::string> deep(10000, std::string(100, 'a'));
  const ignore_matcher matcher({*parse_ignore_line(hostile + "b", {})});
  EXPECT_FALSE(matcher.match(deep, false));
}

// A working tree in a temporary directory.
class IgnoreFilesTest : public ::testing::Test {
 protected:
  IgnoreFilesTest() : root(outer / "root"), tree(root) { std::filesystem::create_directory(root); }

  void write(const std::string& name, const std::string& content) const { write_file(root + "/" + name, content); }

  // The placed shapes of the patterns read, or the failure's text.
  std::vector<std::string> read(std::vector<std::string> excludes = {}) const {
    const auto patterns = read_ignore_patterns(tree, excludes);
    if (!patterns) return {"failure: " + patterns.error().message()};
    std::vector<std::string> out;
    for (const ignore_pattern& p : *patterns) out.push_back(placed_shape(p));
    return out;
  }

  temp_dir outer;
  std::string root;
  rooted_file_space tree;
};

TEST_F(IgnoreFilesTest, ReadsEveryDirectoryDepthFirstInNameOrder) {
  write(".gitignore", "r1\nr2\n");
  write("a/.gitignore", "a1\n");
  write("a/b/.gitignore", "ab1\n");
  write("a/b/c/.gitignore", "abc1\n");
  write("a/d/.gitignore", "ad1\n");
  write("b/.gitignore", "b1\n");
  write("B/.gitignore", "B1\n");
  write("c/d/.gitignore", "cd1\n");
  write("c/.gitignore.txt", "not read\n");
  write(".git/.gitignore", "not read\n");
  write("a/.git/.gitignore", "not read\n");
  write("a/.git/x/.gitignore", "not read\n");
  write(".Git/.gitignore", "G1\n");
  write("z", "a file\n");
  std::filesystem::create_directory_symlink(root + "/a", root + "/link");
  EXPECT_EQ(read({"x", "!y/", "# skipped"}),
            (std::vector<std::string>{":r1", ":r2", ".Git:G1", "B:B1", "a:a1", "a/b:ab1", "a/b/c:abc1", "a/d:ad1",
                                      "b:b1", "c/d:cd1", ":x", ":!y dir"}));
}

TEST_F(IgnoreFilesTest, NoFilesNoPatterns) {
  write("a/b/file", "content\n");
  EXPECT_EQ(read(), std::vector<std::string>{});
}

struct file_case {
  std::string content;
  std::vector<std::string> patterns;
};

TEST_F(IgnoreFilesTest, LinesOfAFile) {
  const std::string longest(65535, 'x');
  const std::string too_long(65536, 'x');
  const file_case cases[] = {
      {"# comment\n\n  \n\t\none\r\ntwo\n!three/\r\n", {":one", ":two", ":!three dir"}},
      {"last without line feed", {":last without line feed"}},
      {"cr\r", {":cr"}},
      {"first\n" + longest + "\nafter\n", {":first", ":" + longest, ":after"}},
      {"first\n" + too_long + "\nafter\n", {":first"}},
      {too_long + "\n", {}},
  };
  // The walk goes on past the root's file whatever happened in it.
  write("sub/.gitignore", "below\n");
  for (const auto& c : cases) {
    write(".gitignore", c.content);
    std::vector<std::string> expected = c.patterns;
    expected.push_back("sub:below");
    EXPECT_EQ(read(), expected) << c.content.substr(0, 40);
  }
}

TEST_F(IgnoreFilesTest, AnIgnoreFileThatCantBeReadGivesNoPatterns) {
  // A directory of that name can't be read as a file, but is walked.
  write(".gitignore/.gitignore", "inside\n");
  write("sub/x/.gitignore", "x1\n");
  std::filesystem::create_symlink(root + "/missing", root + "/sub/.gitignore");
  EXPECT_EQ(read(), (std::vector<std::string>{".gitignore:inside", "sub/x:x1"}));
}

TEST_F(IgnoreFilesTest, AnIgnoreFileThroughALinkIsRead) {
  write("patterns.txt", "linked\n");
  std::filesystem::create_symlink(root + "/patterns.txt", root + "/.gitignore");
  EXPECT_EQ(read(), std::vector<std::string>{":linked"});
}

TEST_F(IgnoreFilesTest, ARootThatCantBeListedFails) {
  const rooted_file_space missing(root + "/missing");
  const auto listing = missing.read_directory("");
  ASSERT_FALSE(listing);
  const auto patterns = read_ignore_patterns(missing, {});
  ASSERT_FALSE(patterns);
  EXPECT_EQ(patterns.error().message(), listing.error().message());

  write("plain", "r1\n");
  const rooted_file_space plain(root + "/plain");
  EXPECT_FALSE(read_ignore_patterns(plain, {}));
}

// The same tree judged by the rules and by `git check-ignore`. Where the
// rules deliberately differ from git, the row says so and both answers are
// checked.
struct peer_case {
  std::string path;
  bool ignored;
  bool git_differs = false;
};

TEST_F(IgnoreFilesTest, AgreesWithGitCheckIgnoreWhereMeantTo) {
  write(".gitignore",
        "*.log\n"
        "!keep.log\n"
        "build/\n"
        "!important.txt\n"
        "/top\n"
        "doc/**/*.pdf\n"
        "**/cache\n"
        "out/**\n"
        "a/**/b/c\n"
        "Temp\n"
        "\\#hash\n"
        "sp\\ \n"
        "trail  \n"
        "w*z\n"
        "q[]]\n"
        "n[!x].txt\n"
        "e?.txt\n"
        "crlf\r\n");
  write("sub/.gitignore", "local\n/anchored\n");
  write("deep/.gitignore", "/**\n");
  const peer_case cases[] = {
      {"app.log", true},
      {"keep.log", false},
      {"sub/x.log", true},
      {"sub/keep.log", false},
      {"build", true},
      {"build/a.o", true},
      {"src/build", true},
      {"src/build/a.o", true},
      {"lib/build", false},
      {"top", true},
      {"top/f", true},
      {"sub/top", false},
      {"doc/a.pdf", true},
      {"doc/x/y/b.pdf", true},
      {"doc/c.txt", false},
      {"cache", true},
      {"x/y/cache/z", true},
      {"out/a", true},
      {"a/b/c", true},
      {"temp", false},
      {"trail", true},
      {"wxz", true},
      {"n!.txt", true},
      {"ex.txt", true},
      {"crlf", true},
      {"sub/local", true},
      {"sub/deeper/local", true},
      {"local", false},
      {"sub/anchored", true},
      {"sub/deeper/anchored", false},
      {"anchored", false},
      {"plain.txt", false},
      // git never re-includes below an excluded directory.
      {"build/important.txt", false, true},
      // "name/**" covers the entry itself.
      {"out", true, true},
      // "**" takes its first match and never backtracks.
      {"a/b/x/b/c", false, true},
      // "/**" alone matches nothing.
      {"deep/f", false, true},
      // A backslash is never an escape, "*" and "?" never match it, and a
      // class is negated by "^" only.
      {"#hash", false, true},
      {"\\#hash", true, true},
      {"sp ", false, true},
      {"sp\\ ", true, true},
      {"w\\z", false, true},
      {"ny.txt", false, true},
      // A class that begins with "]" is malformed.
      {"q]", false, true},
      // "?" is one character, not one byte.
      {"e\xc3\xa9.txt", true, true},
  };
  // A path that leads to another is a directory, every other one a file.
  for (const auto& c : cases) {
    const bool leads_on = std::ranges::any_of(cases, [&](const peer_case& o) { return o.path.starts_with(c.path + "/"); });
    if (!leads_on) write(c.path, "");
  }

  git(root, {"init", "-q"});
  // Exit status 0: ignored; 1: not ignored.
  const auto git_ignores = [&](const std::string& path) {
    const testing::command_result r = testing::run({"git", "check-ignore", "--no-index", "-q", "--", path}, root);
    EXPECT_LE(r.exit_status, 1) << "git check-ignore on " << path;
    return r.exit_status == 0;
  };

  const ignore_matcher matcher(*read_ignore_patterns(tree, {}));
  for (const auto& c : cases) {
    const bool is_directory = std::filesystem::is_directory(std::filesystem::symlink_status(root + "/" + c.path));
    EXPECT_EQ(matcher.match(elements_of(c.path), is_directory), c.ignored) << c.path;
    EXPECT_EQ(git_ignores(c.path), c.ignored != c.git_differs) << "git on " << c.path;
  }
}

}  // namespace
}  // namespace pull
