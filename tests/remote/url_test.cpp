// The URL parser: the parts of the generic syntax and the failure reasons.
#include "remote/url.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace pull {
namespace {

auto parts(const url& u) {
  return std::tie(u.scheme, u.user, u.password, u.host, u.port, u.path, u.raw_query, u.fragment);
}

TEST(Url, Parts) {
  const struct {
    std::string text;
    url expected;
  } cases[] = {
      {"https://user:pa%40ss@Server:8443/a%20b/c%2Fd?x=1&y=%41#fr%41g",
       {"https", "user", "pa@ss", "Server", "8443", "/a b/c/d", "x=1&y=%41", "frAg"}},
      {"HTTP+X.1-y://server", {"http+x.1-y", "", "", "server", "", "", "", ""}},
      {"http://server:/repo", {"http", "", "", "server", "", "/repo", "", ""}},
      {"http://a@b@server/", {"http", "a@b", "", "server", "", "/", "", ""}},
      {"http://u:p:q@server/", {"http", "u", "p:q", "server", "", "/", "", ""}},
      {"http://u:@server/", {"http", "u", "", "server", "", "/", "", ""}},
      {"http://u%3Av@server/", {"http", "u:v", "", "server", "", "/", "", ""}},
      {"http://h:1:2/", {"http", "", "", "h:1", "2", "/", "", ""}},
      {"http://[::1]:8080/repo", {"http", "", "", "::1", "8080", "/repo", "", ""}},
      {"http://[::1]/repo", {"http", "", "", "::1", "", "/repo", "", ""}},
      {"http://[::1]:/repo", {"http", "", "", "::1", "", "/repo", "", ""}},
      {"http://[fe80::1%25en%200]:80/", {"http", "", "", "fe80::1%en 0", "80", "/", "", ""}},
      {"http://caf%C3%A9/", {"http", "", "", "caf\xC3\xA9", "", "/", "", ""}},
      {"http://a%25b/", {"http", "", "", "a%b", "", "/", "", ""}},
      {"http://!$&'()*+,;=[]<>\"~_.-/", {"http", "", "", "!$&'()*+,;=[]<>\"~_.-", "", "/", "", ""}},
      {"http://server?q#", {"http", "", "", "server", "", "", "q", ""}},
      {"http://server/a b?c d", {"http", "", "", "server", "", "/a b", "c d", ""}},
      {"file:///srv/repo", {"file", "", "", "", "", "/srv/repo", "", ""}},
      {"file://server/srv/repo", {"file", "", "", "server", "", "/srv/repo", "", ""}},
      {"mailto:a:b%20c", {"mailto", "", "", "", "", "a:b c", "", ""}},
      {"//server/repo", {"", "", "", "server", "", "/repo", "", ""}},
      {"///srv/repo", {"", "", "", "", "", "///srv/repo", "", ""}},
      {"a/b://x", {"", "", "", "", "", "a/b://x", "", ""}},
      {"repo#a:b", {"", "", "", "", "", "repo", "", "a:b"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_url(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(parts(*parsed), parts(c.expected)) << c.text;
  }
}

TEST(Url, Failures) {
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"http://server:bad/repo", R"(invalid port ":bad" after host)"},
      {"http://server:8080x/repo", R"(invalid port ":8080x" after host)"},
      {"http://[::1]x/repo", R"(invalid port "x" after host)"},
      {"http://[::1]:x/repo", R"(invalid port ":x" after host)"},
      {"http://x[::1]/repo", R"(invalid port ":1]" after host)"},
      {"http://[::1/repo", "missing ']' in host"},
      {"http://server/%zz", R"(invalid URL escape "%zz")"},
      {"http://server/%4", R"(invalid URL escape "%4")"},
      {"http://server/a%", R"(invalid URL escape "%")"},
      {"http://server/%g1/x", R"(invalid URL escape "%g1")"},
      {"http://server/#%zz", R"(invalid URL escape "%zz")"},
      {"http://ser%41ver/", R"(invalid URL escape "%41")"},
      {"http://[::1%25en%2F0]/", R"(invalid URL escape "%2F")"},
      {"http://[::1%25en%C3%A9]/", R"(invalid URL escape "%C3")"},
      {"http://ser ver/", R"(invalid character " " in host name)"},
      {"http://ser{ver/", R"(invalid character "{" in host name)"},
      {"http://ser\\ver/", R"(invalid character "\\" in host name)"},
      {"http://[::1%25e^n]/", R"(invalid character "^" in host name)"},
      {"http://us er@server/", "net/url: invalid userinfo"},
      {"http://us\xC3\xA9r@server/", "net/url: invalid userinfo"},
      {"http://us er@ser ver/", R"(invalid character " " in host name)"},
      {"http://u%zz@server/", R"(invalid URL escape "%zz")"},
      {"http://u:p%2@server/", R"(invalid URL escape "%2")"},
      {"http://server/a\nb", "net/url: invalid control character in URL"},
      {"http://server/a\x7F", "net/url: invalid control character in URL"},
      {"http://server/#\t", "net/url: invalid control character in URL"},
      {std::string("http://server/\0", 15), "net/url: invalid control character in URL"},
      {":foo", "missing protocol scheme"},
      {"1http://server/repo", "first path segment in URL cannot contain colon"},
      {"my_scheme://server/repo", "first path segment in URL cannot contain colon"},
      {"a b:c/d", "first path segment in URL cannot contain colon"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_url(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace pull
