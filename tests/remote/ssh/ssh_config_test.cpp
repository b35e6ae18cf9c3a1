// The OpenSSH client configuration as files on disk: a table of files, a
// host and a keyword, and the value a lookup gives.
#include "remote/ssh/ssh_config.hpp"

#include <map>

#include <gtest/gtest.h>

#include "platform/file_system.hpp"
#include "remote/ssh/ssh_dial_address.hpp"
#include "support/test_support.hpp"

namespace pull::ssh {
namespace {

using testing::temp_dir;
using testing::write_file;

// A profile directory whose ".ssh" holds the files, by name; "system" is
// the system file, "config" the user file.
struct profile {
  // Home directory of the profile; load() passes it as the third argument, and every test file
  // lives under its ".ssh".
  temp_dir dir;
  // Creates ".ssh" first, so an empty map still gives the directory. A name may hold slashes
  // ("inc/one", "conf.d/a.conf"), so each file's parent directories are made from the path up to
  // its last slash. For example, "config/x" makes "config" a directory, which is how
  // UnreadableUserFileFailsAll gets a user file that cannot be read as a file.
  explicit profile(const std::map<std::string, std::string>& files) {
    EXPECT_TRUE(platform::make_directories(dir / ".ssh"));
    for (const auto& [name, content] : files) {
      const std::string path = dir / (".ssh/" + name);
      // The path always contains ".ssh/", so rfind always finds a slash.
      const auto slash = path.rfind('/');
      EXPECT_TRUE(platform::make_directories(path.substr(0, slash)));
      write_file(path, content);
    }
  }
  // The user file is ".ssh/config" and the system file ".ssh/system". Neither has to exist: with
  // no files, NoFiles gives no Hostname and NoFilesPortIs22 still gives "22".
  ssh_client_config load() const { return ssh_client_config::load(dir / ".ssh/config", dir / ".ssh/system", dir.path()); }
};

// One row: the files of a profile, the host and keyword looked up, and what lookup must return.
// The name also becomes the test's name.
struct lookup_case {
  std::string name;
  std::map<std::string, std::string> files;
  std::string host;
  std::string keyword;
  // nullopt when no file gives the keyword for the host, or when something in the files (a Match,
  // an include loop, an unreadable user file) makes the whole lookup give nothing.
  std::optional<std::string> value;
};

class SshConfigLookup : public ::testing::TestWithParam<lookup_case> {};

// Each row builds its own profile, so no files carry over from one row to the next.
TEST_P(SshConfigLookup, GivesTheValue) {
  const auto& c = GetParam();
  profile p(c.files);
  const auto config = p.load();
  EXPECT_EQ(config.lookup(c.host, c.keyword), c.value);
}

// Shorthand for the rows that expect lookup to give no value.
const auto none = std::optional<std::string>();

// The rows pin these rules. The first value found wins, across blocks and from the user file
// before the system file. A Port that is not all digits falls through to the system file and then
// to "22". Any Match makes every lookup give nothing. Include is read in place, with glob matches
// taken in name order and a file included twice read once. Five levels of Include work; a sixth, a
// loop or a bad pattern fails the lookup.
INSTANTIATE_TEST_SUITE_P(
    Files, SshConfigLookup,
    ::testing::Values(
        lookup_case{"NoFiles", {}, "h", "Hostname", none},
        lookup_case{"NoFilesPortIs22", {}, "h", "Port", "22"},
        lookup_case{"ImplicitBlockAppliesToAll", {{"config", "Hostname top\nHost x\n  Hostname x.example\n"}}, "h", "Hostname", "top"},
        lookup_case{"HostBlock", {{"config", "Host alias\n  HostName real.example\n  Port 2200\n"}}, "alias", "Hostname", "real.example"},
        lookup_case{"HostBlockPort", {{"config", "Host alias\n  HostName real.example\n  Port 2200\n"}}, "alias", "Port", "2200"},
        lookup_case{"OtherHostGetsNothing", {{"config", "Host alias\n  HostName real.example\n"}}, "other", "Hostname", none},
        lookup_case{"KeywordCaseBlind", {{"config", "HOST alias\n\thOsTnAmE real\n"}}, "alias", "Hostname", "real"},
        lookup_case{"HostCaseCounts", {{"config", "Host alias\n  Hostname real\n"}}, "ALIAS", "Hostname", none},
        lookup_case{"FirstValueWins", {{"config", "Host a*\n Hostname first\nHost *\n Hostname second\n"}}, "ab", "Hostname", "first"},
        lookup_case{"EqualsSign", {{"config", "Hostname = spaced\n"}}, "h", "Hostname", "spaced"},
        lookup_case{"EqualsWithoutBlanks", {{"config", "Hostname=tight\n"}}, "h", "Hostname", "tight"},
        lookup_case{"ValueAsWritten", {{"config", "Hostname \"quoted\"  two\n"}}, "h", "Hostname", "\"quoted\"  two"},
        lookup_case{"BlanksBeforeCommentKept", {{"config", "Hostname real # note\n"}}, "h", "Hostname", "real "},
        lookup_case{"CrLf", {{"config", "Host a\r\n  Hostname crlf\r\n"}}, "a", "Hostname", "crlf"},
        lookup_case{"LastLineWithoutLineFeed", {{"config", "Hostname last"}}, "h", "Hostname", "last"},
        lookup_case{"CommentLine", {{"config", "# Hostname no\n  # Hostname no\nHostname yes\n"}}, "h", "Hostname", "yes"},
        lookup_case{"StarMatchesAnyRun", {{"config", "Host *.example\n Hostname star\n"}}, "a.b.example", "Hostname", "star"},
        lookup_case{"QuestionMatchesOne", {{"config", "Host ab?\n Hostname q\n"}}, "abc", "Hostname", "q"},
        lookup_case{"QuestionMatchesNothing", {{"config", "Host ab?\n Hostname q\n"}}, "ab", "Hostname", "q"},
        lookup_case{"QuestionNotTwo", {{"config", "Host ab?\n Hostname q\n"}}, "abcd", "Hostname", none},
        lookup_case{"WholeNameOnly", {{"config", "Host ab\n Hostname q\n"}}, "abc", "Hostname", none},
        lookup_case{"Negation", {{"config", "Host *.example !bad.example\n Hostname n\n"}}, "bad.example", "Hostname", none},
        lookup_case{"NegationOthersPass", {{"config", "Host *.example !bad.example\n Hostname n\n"}}, "good.example", "Hostname", "n"},
        lookup_case{"NegationAloneMatchesNothing", {{"config", "Host !bad\n Hostname n\n"}}, "good", "Hostname", none},
        lookup_case{"SeveralBlanksBetweenPatterns", {{"config", "Host  one   two \n Hostname n\n"}}, "two", "Hostname", "n"},
        lookup_case{"UserFileBeforeSystem", {{"config", "Hostname user\n"}, {"system", "Hostname system\n"}}, "h", "Hostname", "user"},
        lookup_case{"SystemFileWhenUserHasNone", {{"config", "Port 1\n"}, {"system", "Hostname system\n"}}, "h", "Hostname", "system"},
        lookup_case{"PortNotDigitsGoesOnToSystem", {{"config", "Port 22x\n"}, {"system", "Port 23\n"}}, "h", "Port", "23"},
        lookup_case{"PortNotDigitsIs22", {{"config", "Port abc\n"}}, "h", "Port", "22"},
        lookup_case{"PortWithCommentBlankIs22", {{"config", "Port 2222 # c\n"}}, "h", "Port", "22"},
        lookup_case{"PortNotDigitsInBothIs22", {{"config", "Port -1\n"}, {"system", "Port 0x10\n"}}, "h", "Port", "22"},
        lookup_case{"EmptyValueGoesOnToSystem", {{"config", "Hostname\n"}, {"system", "Hostname sys\n"}}, "h", "Hostname", "sys"},
        lookup_case{"MatchFailsUserFile", {{"config", "Hostname user\nMatch host x\n"}, {"system", "Hostname sys\n"}}, "h", "Hostname", none},
        lookup_case{"MatchFailsSystemFile", {{"config", "Hostname user\n"}, {"system", "match all\n"}}, "h", "Hostname", none},
        lookup_case{"FailedPortIsNothing", {{"system", "Match all\n"}}, "h", "Port", none},
        lookup_case{"UnreadableUserFileFailsAll", {{"config/x", "Hostname dir\n"}, {"system", "Hostname sys\n"}}, "h", "Hostname", none},
        lookup_case{"IncludeRelative", {{"config", "Include inc/one\n"}, {"inc/one", "Hostname included\n"}}, "h", "Hostname", "included"},
        lookup_case{"IncludeInPlace", {{"config", "Hostname before\nInclude inc\n"}, {"inc", "Hostname inc\n"}}, "h", "Hostname", "before"},
        lookup_case{"IncludeGlobInOrder", {{"config", "Include conf.d/*.conf\n"}, {"conf.d/b.conf", "Hostname b\n"}, {"conf.d/a.conf", "Hostname a\n"}}, "h", "Hostname", "a"},
        lookup_case{"IncludeGlobSkipsNonMatching", {{"config", "Include conf.d/*.conf\n"}, {"conf.d/a.txt", "Hostname a\n"}, {"conf.d/b.conf", "Port 9\n"}}, "h", "Hostname", none},
        lookup_case{"IncludeNothingMatched", {{"config", "Include missing/*\nHostname after\n"}}, "h", "Hostname", "after"},
        lookup_case{"IncludeInsideHostBlock", {{"config", "Host a\n Include inc\n"}, {"inc", "Hostname inc\n"}}, "b", "Hostname", none},
        lookup_case{"IncludeInsideMatchingBlock", {{"config", "Host a\n Include inc\n"}, {"inc", "Hostname inc\n"}}, "a", "Hostname", "inc"},
        lookup_case{"IncludeHostBlocksOfItsOwn", {{"config", "Include inc\n"}, {"inc", "Host x\n Hostname x\nHost h\n Hostname hh\n"}}, "h", "Hostname", "hh"},
        lookup_case{"IncludeSeveralPaths", {{"config", "Include one two\n"}, {"one", "Port 1\n"}, {"two", "Hostname two\n"}}, "h", "Hostname", "two"},
        lookup_case{"IncludeSameFileOnce", {{"config", "Include one one\n"}, {"one", "Hostname one\n"}}, "h", "Hostname", "one"},
        lookup_case{"IncludeTrailingBlankBeforeComment", {{"config", "Include one # c\n"}, {"one", "Hostname one\n"}}, "h", "Hostname", "one"},
        lookup_case{"IncludeWithMatchFails", {{"config", "Hostname user\nInclude inc\n"}, {"inc", "Match all\n"}}, "h", "Hostname", none},
        lookup_case{"IncludeFiveLevels", {{"config", "Include l1\n"}, {"l1", "Include l2\n"}, {"l2", "Include l3\n"}, {"l3", "Include l4\n"}, {"l4", "Include l5\n"}, {"l5", "Hostname deep\n"}}, "h", "Hostname", "deep"},
        lookup_case{"IncludeSixLevelsFail", {{"config", "Include l1\n"}, {"l1", "Include l2\n"}, {"l2", "Include l3\n"}, {"l3", "Include l4\n"}, {"l4", "Include l5\n"}, {"l5", "Include l6\n"}, {"l6", "Port 1\n"}}, "h", "Hostname", none},
        lookup_case{"IncludeLoopFails", {{"config", "Hostname x\nInclude config\n"}}, "h", "Hostname", none},
        lookup_case{"IncludeBadPatternFails", {{"config", "Hostname x\nInclude [\n"}}, "h", "Hostname", none},
        lookup_case{"OtherKeywordsIgnored", {{"config", "User git\nIdentityFile x\nProxyCommand nc %h %p\nHostname h2\n"}}, "h", "Hostname", "h2"}),
    [](const auto& param_info) { return param_info.param.name; });

// An absolute Include pattern outside ".ssh" is globbed as written: "a*" in the other directory
// matches its file "abs".
TEST(SshConfigLookup, IncludeAbsolutePath) {
  temp_dir elsewhere;
  write_file(elsewhere / "abs", "Hostname absolute\n");
  profile p({{"config", "Include " + (elsewhere / "a*") + "\n"}});
  EXPECT_EQ(p.load().lookup("h", "Hostname"), "absolute");
}

// A port of 0 stands for an endpoint that names no port.
struct dial_case {
  std::string name;
  std::string config;
  std::string host;
  std::int64_t port;
  std::string address;
};

class SshDialAddress : public ::testing::TestWithParam<dial_case> {};

// Builds an ssh endpoint from the row and compares the "host:port" text that ssh_dial_address
// gives under the profile's configuration.
TEST_P(SshDialAddress, RewritesHostAndPort) {
  const auto& c = GetParam();
  profile p({{"config", c.config}});
  EXPECT_EQ(ssh_dial_address(endpoint{.protocol = "ssh", .host = c.host, .port = c.port}, p.load()), c.address);
}

// A configured Hostname replaces the host, and the port then comes from the configured Port or 22,
// never from the endpoint (HostnameWithoutPortDials22). A Port without a Hostname is unused. A
// Port too long to parse keeps the endpoint's port, or 22 when the endpoint's port is 0. IPv6
// addresses are put in brackets. A Match makes the configuration ignored entirely.
INSTANTIATE_TEST_SUITE_P(
    Configurations, SshDialAddress,
    ::testing::Values(
        dial_case{"NoConfiguration", "", "example.com", 2222, "example.com:2222"},
        dial_case{"NoPortIs22", "", "example.com", 0, "example.com:22"},
        dial_case{"IPv6HostInBrackets", "", "::1", 2222, "[::1]:2222"},
        dial_case{"IPv6HostnameInBrackets", "Host alias\n Hostname fe80::1\n", "alias", 2222, "[fe80::1]:22"},
        dial_case{"HostnameAndPort", "Host alias\n Hostname 127.0.0.1\n Port 2200\n", "alias", 0, "127.0.0.1:2200"},
        dial_case{"HostnameWithoutPortDials22", "Host alias\n Hostname real\n", "alias", 2222, "real:22"},
        dial_case{"PortWithoutHostnameUnused", "Host alias\n Port 2200\n", "alias", 2222, "alias:2222"},
        dial_case{"PortNotDigitsDials22", "Host alias\n Hostname real\n Port abc\n", "alias", 2222, "real:22"},
        dial_case{"PortWithCommentBlankDials22", "Host alias\n Hostname real\n Port 2222 # c\n", "alias", 2222, "real:22"},
        dial_case{"PortTooLongKeepsEndpoints", "Host alias\n Hostname real\n Port 99999999999999999999\n", "alias", 2222, "real:2222"},
        dial_case{"PortTooLongWithoutEndpointPort", "Host alias\n Hostname real\n Port 99999999999999999999\n", "alias", 0, "real:22"},
        dial_case{"MatchIgnoresConfiguration", "Host alias\n Hostname real\nMatch all\n", "alias", 2222, "alias:2222"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace pull::ssh
