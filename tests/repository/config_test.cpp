// Git's configuration file format: the document model, reading with its
// positioned faults, setting and removing keys, and writing.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.hpp"
#include "repository/config_document.hpp"
#include "repository/config_reader.hpp"
#include "repository/config_writer.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using namespace std::string_literals;
using testing::git;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// A document in one line: `[section] key="value" [section "subsection"] ...`,
// values and subsection names in %q form.
std::string describe(const config_document& document) {
  std::string out;
  // Each option is printed as key=value with the value quoted, in list order, so duplicates and
  // their order stay visible.
  const auto options = [&](const config_options& o) {
    for (const config_option& option : o.list) out += " " + option.key + "=" + quote(option.value);
  };
  for (const config_section& section : document.sections) {
    // The first header has no leading space, so an empty document describes as an empty string.
    out += (out.empty() ? "[" : " [") + section.name + "]";
    options(section.options);
    // Subsections follow the section's own options and repeat the section name. A section that
    // holds only subsections still shows its bare header first, as in "[remote] [remote "origin"]
    // url=…".
    for (const config_subsection& subsection : section.subsections) {
      out += " [" + section.name + " " + quote(subsection.name) + "]";
      options(subsection.options);
    }
  }
  return out;
}

// The description of the document read from the text, or the failure text.
std::string outcome(std::string_view text) {
  auto document = parse_config_document(text);
  // A failed parse gives the first fault as line:column text, with a count of any later faults in
  // parentheses.
  return document ? describe(*document) : document.error().message();
}

struct read_case {
  std::string text;
  std::string outcome;
};

TEST(ConfigReader, Table) {
  // Unquoted values lose trailing blanks and end at '#' or ';'. Quoted parts join with the text
  // around them, and backslash-newline continues the value on the next line. Carriage returns are
  // blanks between tokens and are removed from values.
  const read_case cases[] = {
      // Empty input, blank lines, comments, a header without options.
      {"", ""},
      {"\n \t\r\n\n", ""},
      {"# a comment\n; another\n", ""},
      {"[core]", "[core]"},
      {"[core] ; comment\n", "[core]"},
      {"[ core ]\n", "[core]"},
      {"[core]\n\tbare = false\n", "[core] bare=\"false\""},
      {"[remote \"origin\"]\n\turl = u\n", "[remote] [remote \"origin\"] url=\"u\""},
      {"[core]\n[remote \"origin\"]#c\n[core]\n", "[core] [remote] [remote \"origin\"]"},

      // Characters outside values.
      {"\xef\xbb\xbf[core]\n", "1:1: illegal character U+FEFF"},
      {"[branch.master]\n", "1:8: illegal character U+002E '.'"},
      {"[core]\n\tfile_mode = true\n", "2:6: illegal character U+005F '_'"},
      {"[1core]", "1:2: illegal character U+0031 '1'"},
      {"[core]\n\t-a = 1", "2:2: illegal character U+002D '-'"},
      {"[a-1]\n\tb-2c = 1", "[a-1] b-2c=\"1\""},
      {"[core]\f\n", "1:7: illegal character U+000C"},
      {"[core]\xc2\xa0\n", "1:7: illegal character U+00A0"},
      {"[core]\n\tk\xe2\x82\xac = 1", "2:3: illegal character U+20AC '\xe2\x82\xac'"},
      // Other letters than ASCII ones; columns count bytes.
      {"[caf\xc3\xa9]\n\t\xc3\xa9t\xc3\xa9 = 1\n", "[caf\xc3\xa9] \xc3\xa9t\xc3\xa9=\"1\""},
      {"[\xce\xa3\xce\xb9\xcf\x82]\n", "[\xce\xa3\xce\xb9\xcf\x82]"},
      {"[caf\xc3\xa9.x]", "1:7: illegal character U+002E '.'"},

      // NUL and bytes that are not UTF-8, wherever they stand. A NUL or a bad
      // byte is met when the reader steps onto it: right after a token's last
      // character it belongs to that token and is alone; where the reader
      // looks for a token it is also an illegal character.
      {"[core]\n\ta = x\0y\n"s, "2:7: illegal character NUL"},
      {"# a\0b\0\n"s, "1:4: illegal character NUL (and 1 more errors)"},
      {"\0"s, "1:1: illegal character NUL (and 1 more errors)"},
      {"[core]\n \0"s, "2:2: illegal character NUL (and 1 more errors)"},
      {"[core]\n\0"s, "2:1: illegal character NUL"},
      {"[co\0re]"s, "1:4: illegal character NUL"},
      {"[core]\n\ta = \xff\n", "2:6: illegal UTF-8 encoding"},
      {"[core\xe9]", "1:6: illegal UTF-8 encoding"},
      {"\xff", "1:1: illegal UTF-8 encoding (and 1 more errors)"},
      {"[a \"\xff\xfe\"]", "1:5: illegal UTF-8 encoding (and 1 more errors)"},
      {"; \xc0\xaf overlong\n", "1:3: illegal UTF-8 encoding (and 1 more errors)"},
      {"[a]\n\tb = \xed\xa0\x80", "2:6: illegal UTF-8 encoding (and 2 more errors)"},  // a surrogate, byte by byte

      // Statements.
      {"bare = true\n[core]\n", "1:1: expected section header"},
      {"]", "1:1: expected section header"},
      {"=x", "1:1: expected section header"},
      {"\"x\"\n", "1:1: expected section header"},
      {"[core]\n]", "2:1: expected section header or variable declaration"},
      {"[core]\n = x", "2:2: expected section header or variable declaration"},
      {"[core]\n\"x\"", "2:1: expected section header or variable declaration"},
      {"[core]\n\"x", "2:1: string not terminated"},

      // Section headers.
      {"[core] bare = true\n", "1:8: expected EOL, EOF, or comment"},
      {"[core]]", "1:7: expected EOL, EOF, or comment"},
      {"[a \"b\"] x", "1:9: expected EOL, EOF, or comment"},
      {"[]", "1:2: expected section name"},
      {"[\n", "1:2: expected section name"},
      {"[", "1:2: expected section name"},
      {"[\"b\"]", "1:2: expected section name"},
      {"[remote \"\"]\n", "1:9: empty subsection name"},
      {"[core", "1:6: expected subsection name or right bracket"},
      {"[core x]", "1:7: expected subsection name or right bracket"},
      {"[core =]", "1:7: expected subsection name or right bracket"},
      {"[a \"b\"", "1:7: expected right bracket"},
      {"[a \"b\" \"c\"]", "1:8: expected right bracket"},
      {"[a \"b\n\"]", "1:4: string not terminated"},
      {"[a \"b", "1:4: string not terminated"},
      {"[a \"b\\", "1:4: string not terminated (and 1 more errors)"},

      // Subsection names: exact, blanks and letter case kept, two escapes.
      {"[a \" B c \"]", "[a] [a \" B c \"]"},
      {"[a \"\\\"q\\\\\"]", "[a] [a \"\\\"q\\\\\"]"},
      {"[a \"#;=[]\"]", "[a] [a \"#;=[]\"]"},
      {"[a \"b\rc\"]", "[a] [a \"b\\rc\"]"},
      {"[a \"x\\y\"]", "1:7: unknown escape sequence"},
      {"[a \"x\\n\"]", "1:7: unknown escape sequence"},
      {"[a \"\\x\\y\"]", "1:6: unknown escape sequence (and 1 more errors)"},

      // Variables.
      {"[core]\n\tbare true\n", "2:7: expected '='"},
      {"[core]\n\tbare \"true\"\n", "2:7: expected '='"},
      {"[core]\n\tbare [x]\n", "2:7: expected '='"},
      {"[core]\n\ta\n\tb =\n\tc = \n\td # c\n\te=;c\n\tf", "[core] a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\""},
      {"[a]\n\tURL = 1\n\turl = 2\n", "[a] URL=\"1\" url=\"2\""},

      // Values.
      {"[core]\n\ta = \"x y \" # note\n", "[core] a=\"x y \""},
      {"[core]\n\ta = x y ; z\n", "[core] a=\"x y\""},
      {"[core]\n\ta=b\tc  \t\n", "[core] a=\"b\\tc\""},
      {"[core]\n\ta = one\\\n  b\n", "[core] a=\"one  b\""},
      {"[core]\n\ta = one \\\n\n", "[core] a=\"one\""},
      {"[core]\n\ta = one \\\n# c\n", "[core] a=\"one\""},
      {"[core]\n\ta = x\" y \"z \"#;\" w\n", "[core] a=\"x y z #; w\""},
      {"[core]\n\ta = a \"\"\n", "[core] a=\"a \""},
      {"[core]\n\ta = [x] = y\n", "[core] a=\"[x] = y\""},
      {"[core]\n\ta = \\\\ \\\" \\n \\t \\b\n", "[core] a=\"\\\\ \\\" \\n \\t \\b\""},
      {"[core]\n\ta = \"\\\\ \\\" \\n \\t \\b\"\n", "[core] a=\"\\\\ \\\" \\n \\t \\b\""},
      {"[core]\n\ta = \x01\x7f\xef\xbb\xbf\n", "[core] a=\"\\x01\\x7f\\ufeff\""},
      {"[core]\n\ta = \"open\n", "2:6: string not terminated"},
      {"[core]\n\ta = x\"y", "2:6: string not terminated"},
      {"[core]\n\ta = \"x\n\0"s, "2:6: string not terminated"},
      {"[core]\n\ta = x\\qy\\z\n", "2:8: unknown escape sequence (and 1 more errors)"},
      {"[core]\n\ta = x\\", "2:8: unknown escape sequence"},
      {"[core]\n\ta = x\\\ry", "2:8: unknown escape sequence"},
      {"[core]\n\ta = \"x\\\n\"", "2:9: unknown escape sequence"},
      {"[core]\n\ta = \"x\\q", "2:6: string not terminated (and 1 more errors)"},
      {"[core]\n\ta = x\\\0"s, "2:8: illegal character NUL (and 1 more errors)"},

      // Carriage returns: blanks between tokens, removed from values.
      {"[core]\r\n\tbare = true\r\n\ta = \"q\r\"\r\n\tb = x \\\r\n y\r\n\tc\r\n",
       "[core] bare=\"true\" a=\"q\" b=\"x  y\" c=\"\""},
      {"[core]\n\ta = x\ry\n", "[core] a=\"xy\""},

      // Sections and subsections continue where their name occurs again:
      // section names fold case, also beyond ASCII; subsection names are exact.
      {"[core]\n\ta = 1\n[user]\n\tn = u\n[Core]\n\tb = 2\n", "[core] a=\"1\" b=\"2\" [user] n=\"u\""},
      {"[remote \"o\"]\n\turl = a\n[remote \"p\"]\n\turl = c\n[remote \"o\"]\n\turl = b\n",
       "[remote] [remote \"o\"] url=\"a\" url=\"b\" [remote \"p\"] url=\"c\""},
      {"[remote \"origin\"]\n[REMOTE \"Origin\"]\n[Remote]\n\tx = 1\n",
       "[remote] x=\"1\" [remote \"origin\"] [remote \"Origin\"]"},
      {"[stra\xc3\x9f" "e]\n\ta = 1\n[STRA\xe1\xba\x9e" "E]\n\tb = 2\n[STRASSE]\n\tc = 3\n",
       "[stra\xc3\x9f" "e] a=\"1\" b=\"2\" [STRASSE] c=\"3\""},
      {"[\xcf\x83\xce\xb9\xcf\x83]\n\tx = 1\n[\xce\xa3\xce\xb9\xcf\x82]\n\tX = 2\n",
       "[\xcf\x83\xce\xb9\xcf\x83] x=\"1\" X=\"2\""},
  };
  // PrintToString shows NULs and bad bytes as escapes in the failure message.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << ::testing::PrintToString(c.text);
}

// Section and key lookups fold case, but subsection lookups do not. The [Remote "origin"] header
// joined the same subsection, so "FETCH" finds both lines.
TEST(ConfigDocument, Lookups) {
  auto document = parse_config_document(
      "[core]\n\tURL = a\n\turl = b\n\tother = c\n"
      "[remote \"origin\"]\n\tfetch = x\n[Remote \"origin\"]\n\tFetch = y\n");
  ASSERT_TRUE(document) << document.error().message();
  const config_document& d = *document;

  const config_section* core = d.find_section("CORE");
  ASSERT_NE(core, nullptr);
  // URL and url are one key here; value gives the last match, "b".
  EXPECT_EQ(core->options.value("Url"), "b");
  EXPECT_EQ(core->options.values("url"), (std::vector<std::string>{"a", "b"}));
  // A missing key gives an empty string and an empty list, not an error.
  EXPECT_EQ(core->options.value("missing"), "");
  EXPECT_EQ(core->options.values("missing"), std::vector<std::string>{});
  EXPECT_EQ(d.find_section("user"), nullptr);

  const config_section* remote = d.find_section("remote");
  ASSERT_NE(remote, nullptr);
  // "Origin" differs in case from the only subsection, so nothing is found.
  EXPECT_EQ(remote->find_subsection("Origin"), nullptr);
  const config_subsection* origin = remote->find_subsection("origin");
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->options.values("FETCH"), (std::vector<std::string>{"x", "y"}));
}

// section and subsection return the match they find, or append a new one. A found section keeps
// its first spelling, so "Core" stays rather than "CORE". "Origin" adds a second subsection
// because subsection names are exact.
TEST(ConfigDocument, FindOrAppend) {
  config_document d;
  d.section("Core").options.add("a", "1");
  d.section("user");
  d.section("CORE").options.add("b", "2");
  d.section("remote").subsection("origin").options.add("url", "u");
  d.section("remote").subsection("Origin");
  d.section("REMOTE").subsection("origin").options.add("url", "v");
  EXPECT_EQ(describe(d), "[Core] a=\"1\" b=\"2\" [user] [remote] [remote \"origin\"] url=\"u\" url=\"v\" "
                         "[remote \"Origin\"]");
}

struct set_case {
  std::vector<config_option> before;
  std::string key;
  // The before and after lists compare key and value for each option, in order.
  std::optional<std::vector<std::string>> values;  // none: remove the key
  std::vector<config_option> after;
};

// set keeps each option of the key whose value is in the new list, in its place, and drops the
// others. It then appends each new value that no option holds yet, once, in the given order. So
// [x, k=b, y] with {c, b} becomes [x, k=b, y, k=c]. An empty list removes every option of the key,
// as remove does.
TEST(ConfigDocument, SetAndRemove) {
  const set_case cases[] = {
      {{{"k", "a"}, {"k", "b"}}, "k", {{"b"}}, {{"k", "b"}}},
      {{{"k", "b"}}, "k", {{"b", "c"}}, {{"k", "b"}, {"k", "c"}}},
      {{{"k", "a"}, {"x", "1"}, {"k", "b"}, {"y", "2"}}, "k", {{"b"}}, {{"x", "1"}, {"k", "b"}, {"y", "2"}}},
      {{{"x", "1"}, {"k", "b"}, {"y", "2"}}, "k", {{"c", "b"}}, {{"x", "1"}, {"k", "b"}, {"y", "2"}, {"k", "c"}}},
      // Keys fold case; values compare exactly; a kept option keeps its
      // spelling and an appended one takes the key as passed.
      {{{"URL", "b"}, {"Url", "B"}}, "url", {{"b", "c"}}, {{"URL", "b"}, {"url", "c"}}},
      {{{"k", "b"}, {"k", "b"}}, "k", {{"b"}}, {{"k", "b"}, {"k", "b"}}},
      {{}, "k", {{"c", "c", "d"}}, {{"k", "c"}, {"k", "d"}}},
      {{{"k", "a"}, {"x", "1"}}, "k", {{}}, {{"x", "1"}}},
      {{{"K", "a"}, {"x", "1"}, {"k", "b"}}, "k", std::nullopt, {{"x", "1"}}},
      {{{"x", "1"}}, "k", std::nullopt, {{"x", "1"}}},
  };
  for (const auto& c : cases) {
    // The options start from a copy of the case's list.
    config_options options{c.before};
    if (c.values) {
      options.set(c.key, *c.values);
    } else {
      options.remove(c.key);
    }
    // The failure line names the key and the values set, or "removed".
    EXPECT_EQ(options.list, c.after) << c.key << " " << (c.values ? list_text(*c.values) : "removed");
  }
}

// Lets the tables give a document as a nested brace list of sections.
config_document document_of(std::vector<config_section> sections) { return config_document{std::move(sections)}; }

struct write_case {
  config_document document;
  std::string text;
};

// The exact text, which reads back into a document that gives the same text.
TEST(ConfigWriter, Table) {
  // A section header is written only when the section has options, while each subsection gets its
  // header even when empty. Values that read back unchanged are written bare, tabs and \b
  // included. The others are quoted with the five escapes, and control bytes such as \x01 stay raw
  // even inside quotes.
  const write_case cases[] = {
      {{}, ""},
      {document_of({{"core", {}, {}}}), ""},
      {document_of({{"core", {{{"bare", "false"}}}, {{"sub", {}}}}}), "[core]\n\tbare = false\n[core \"sub\"]\n"},
      {document_of({{"remote", {}, {{"origin", {{{"url", "u"}, {"fetch", "f"}}}}, {"Origin", {}}}}}),
       "[remote \"origin\"]\n\turl = u\n\tfetch = f\n[remote \"Origin\"]\n"},
      {document_of({{"a", {{{"k", "1"}}}, {}}, {"b", {}, {}}, {"c", {{{"K", "2"}}}, {}}}),
       "[a]\n\tk = 1\n[c]\n\tK = 2\n"},
      // Written unchanged.
      {document_of({{"a", {{{"k", ""}, {"k", "a b"}, {"k", "x\ty"}, {"k", "x\by"}, {"k", "a=b [c]"},
                            {"k", "caf\xc3\xa9"}, {"k", "\x01"}}},
                     {}}}),
       "[a]\n\tk = \n\tk = a b\n\tk = x\ty\n\tk = x\by\n\tk = a=b [c]\n\tk = caf\xc3\xa9\n\tk = \x01\n"},
      // A backslash: quoted, with escapes.
      {document_of({{"core", {{{"worktree", "..\\w t"}, {"k", "a\\b\"c\nd\te\bf\x01"}}}, {}}}),
       "[core]\n\tworktree = \"..\\\\w t\"\n\tk = \"a\\\\b\\\"c\\nd\\te\\bf\x01\"\n"},
      // Values that would not read back unchanged: quoted the same way.
      {document_of({{"a", {{{"k", "say \"hi\""}, {"k", "a#b"}, {"k", "a;b"}, {"k", "x\ny"}, {"k", " lead"},
                            {"k", "trail\t"}}},
                     {}}}),
       "[a]\n\tk = \"say \\\"hi\\\"\"\n\tk = \"a#b\"\n\tk = \"a;b\"\n\tk = \"x\\ny\"\n\tk = \" lead\"\n"
       "\tk = \"trail\\t\"\n"},
      // Subsection names: quotes and backslashes escaped.
      {document_of({{"a", {}, {{"we\"ird\\ name", {}}}}}), "[a \"we\\\"ird\\\\ name\"]\n"},
  };
  for (const auto& c : cases) {
    const std::string text = encode_config_document(c.document);
    EXPECT_EQ(text, c.text);
    // Each written text must parse and encode again to the same text.
    auto again = parse_config_document(text);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(encode_config_document(*again), text);
  }
}

// Values and subsection names of every awkward kind come back unchanged.
TEST(ConfigWriter, HostileRoundTrips) {
  // Quotes, comment marks, backslashes, escape-like text, control bytes, a byte-order mark,
  // no-break spaces, and blanks at either end. The writer has to choose quoting for each so the
  // reader gets it back.
  const std::string values[] = {
      "\"", "#", ";", "\\", "\n", "\t", "\b", " ", "  ", "\t \t", "a\\", "\\\n", "x \\", " \" ", "\\\"", "\"\"",
      "#;\\#", "=", "[", "]", "a\n\nb", "\n\t\b\\\"", "\x01\x02\x1b\x1f\x7f\v\f", "\\\x01\x1b\x7f\v\f",
      "\xef\xbb\xbf", "\xc2\xa0x\xc2\xa0", " lead", "trail ", "a ; b # c", "\\n", "\\t", "\\b", "a\\\\",
      "\"x\" # y",
  };
  const std::string names[] = {"\"", "\\", "a\"b\\c", " x ", "#;=[]", "\t", "\x01", "\\\"", "\"\\",
                               "caf\xc3\xa9 \xe2\x82\xac", "\\\\\"\""};
  // All values go under one key in order. Each name gets its own subsection whose value is the
  // name, so a changed name shows in the comparison.
  config_document d;
  config_section& section = d.section("test");
  for (const std::string& v : values) section.options.add("value", v);
  for (const std::string& n : names) section.subsection(n).options.add("value", n);
  const std::string text = encode_config_document(d);
  auto again = parse_config_document(text);
  ASSERT_TRUE(again) << again.error().message() << "\n" << text;
  // Comparing descriptions checks order and spelling as well as values.
  EXPECT_EQ(describe(*again), describe(d)) << text;
  // The git peer reads the same values from the text.
  temp_dir dir;
  write_file(dir / "config", text);
  std::string expected;
  // With --null git ends each value with a NUL, so the expected output is each value and a NUL, in
  // the order added.
  for (const std::string& v : values) expected += v + '\0';
  EXPECT_EQ(git(dir.path(), {"config", "--file", "config", "--null", "--get-all", "test.value"}), expected);
  for (const std::string& n : names) {
    // test.<name>.value reaches the subsection by its exact name, and the value stored there is
    // the name itself.
    EXPECT_EQ(git(dir.path(), {"config", "--file", "config", "--null", "--get", "test." + n + ".value"}), n + '\0')
        << quote(n);
  }
}

// Only A–Z change; all other bytes stay as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Every option as `git config --null --list` gives it: section and key in
// lower case, the subsection as written, in file order.
std::string git_list_form(const config_document& document) {
  std::string out;
  const auto options = [&](const std::string& prefix, const config_options& o) {
    // The dotted name, a newline, the value and a NUL for each option.
    for (const config_option& option : o.list) out += prefix + ascii_lower(option.key) + "\n" + option.value + '\0';
  };
  for (const config_section& section : document.sections) {
    const std::string name = ascii_lower(section.name);
    options(name + ".", section.options);
    for (const config_subsection& subsection : section.subsections) {
      // The subsection name goes between the dots unchanged.
      options(name + "." + subsection.name + ".", subsection.options);
    }
  }
  return out;
}

// Files written by the git command read as git reads them, and come back
// unchanged through the writer.
TEST(ConfigReader, FilesWrittenByGit) {
  temp_dir dir;
  const std::string upstream = dir / "upstream";
  const std::string work = dir / "work";
  // upstream needs a commit before it can be added as a submodule.
  git(dir.path(), {"init", "-q", upstream});
  write_file(upstream + "/f", "f\n");
  git(upstream, {"add", "f"});
  git(upstream, {"commit", "-q", "-m", "one"});
  git(dir.path(), {"init", "-q", work});
  // Two remotes whose names differ only in case must become separate subsections.
  git(work, {"remote", "add", "origin", "https://example.com/r.git"});
  git(work, {"remote", "add", "Origin", "../upstream"});
  git(work, {"config", "--add", "remote.origin.fetch", "+refs/tags/*:refs/tags/*"});
  // The space in the submodule path makes git quote the subsection name in both files.
  git(work, {"submodule", "add", "-q", upstream, "sub dir"});
  // Set from outside the repository, which the work tree setting would
  // make unusable for git.
  const std::string config_file = work + "/.git/config";
  // Each value needs quoting or escapes, and "Section.Multi" tests case folding. The branch name
  // carries a quote and a backslash, and the URL subsection contains dots.
  for (const auto& [key, value] : std::initializer_list<std::pair<std::string, std::string>>{
           {"core.worktree", "C:\\work tree"},
           {"user.name", "A \"quoted\" # name; x"},
           {"user.email", " lead and trail\t"},
           {"Section.Multi", "line1\nline2\ttab\bback"},
           {"branch.we\"ird\\name.merge", "refs/heads/x"},
           {"url.https://example.com/.insteadOf", "ex:"},
       }) {
    git(dir.path(), {"config", "--file", config_file, key, value});
  }

  // Both the repository config and .gitmodules must list as git lists them, and must come back as
  // an equal document after a write and a re-read.
  for (const std::string& file : {config_file, work + "/.gitmodules"}) {
    SCOPED_TRACE(file);
    const std::string text = read_file(file);
    auto document = parse_config_document(text);
    ASSERT_TRUE(document) << document.error().message() << "\n" << text;
    EXPECT_EQ(git_list_form(*document), git(dir.path(), {"config", "--file", file, "--null", "--list"}));
    auto again = parse_config_document(encode_config_document(*document));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, *document);
  }

  auto config = parse_config_document(read_file(config_file));
  ASSERT_TRUE(config);
  // origin's two fetch lines come in file order: first the default line git wrote when adding the
  // remote, then the added one.
  EXPECT_EQ(config->section("remote").subsection("origin").options.values("fetch"),
            (std::vector<std::string>{"+refs/heads/*:refs/remotes/origin/*", "+refs/tags/*:refs/tags/*"}));
  EXPECT_EQ(config->section("remote").subsection("Origin").options.value("url"), "../upstream");
  EXPECT_EQ(config->section("submodule").subsection("sub dir").options.value("url"), upstream);
  // "section" finds the Section.Multi entry through case folding, and the newline, tab and
  // backspace come back intact.
  EXPECT_EQ(config->section("section").options.value("multi"), "line1\nline2\ttab\bback");
  EXPECT_EQ(config->section("user").options.value("email"), " lead and trail\t");

  auto modules = parse_config_document(read_file(work + "/.gitmodules"));
  ASSERT_TRUE(modules);
  // The .gitmodules file holds one submodule subsection, with path and then url.
  EXPECT_EQ(describe(*modules), "[submodule] [submodule \"sub dir\"] path=\"sub dir\" url=" + quote(upstream));
}

}  // namespace
}  // namespace pull
