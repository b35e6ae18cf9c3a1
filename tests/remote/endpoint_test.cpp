// Remote addresses: the three forms, the text form, and masked passwords.
#include "remote/endpoint.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "remote/transport_errors.hpp"

namespace pull {
namespace {

auto fields(const endpoint& e) {
  return std::tie(e.protocol, e.user, e.password, e.host, e.port, e.path, e.insecure_skip_tls, e.ca_bundle);
}

endpoint ssh(std::string user, std::string host, std::int64_t port, std::string path) {
  return {.protocol = "ssh", .user = user, .host = host, .port = port, .path = path};
}

endpoint local(std::string path) { return {.protocol = "file", .path = path}; }

TEST(Endpoint, FormsAndTextForms) {
  const struct {
    std::string text;
    endpoint expected;
    const char* text_form;
  } cases[] = {
      // scp-like
      {"git@server:team/repo.git", ssh("git", "server", 22, "team/repo.git"), "ssh://git@server/team/repo.git"},
      {"git@server:2222/team/repo.git", ssh("git", "server", 2222, "team/repo.git"),
       "ssh://git@server:2222/team/repo.git"},
      {"git@server:2222:team/repo.git", ssh("git", "server", 2222, "team/repo.git"),
       "ssh://git@server:2222/team/repo.git"},
      {"git@server:2222/repo.git", ssh("git", "server", 22, "2222/repo.git"), "ssh://git@server/2222/repo.git"},
      {"server:123456/a/b", ssh("", "server", 22, "123456/a/b"), "ssh://server/123456/a/b"},
      {"C:/work/repo", ssh("", "C", 22, "/work/repo"), "ssh://C/work/repo"},
      {"server:/srv/repo", ssh("", "server", 22, "/srv/repo"), "ssh://server/srv/repo"},
      {"us:er@server:team/repo.git", ssh("us:er", "server", 22, "team/repo.git"), "ssh://us:er@server/team/repo.git"},
      {"a b@server:team/repo.git", ssh("a b", "server", 22, "team/repo.git"), "ssh://a%20b@server/team/repo.git"},
      {"git@server:team/re\rpo.git", ssh("git", "server", 22, "team/re\rpo.git"), "ssh://git@server/team/re\rpo.git"},
      {"ser\vver:team/repo.git", ssh("", "ser\vver", 22, "team/repo.git"), "ssh://ser\vver/team/repo.git"},
      // local paths
      {"server:repo.git", local("server:repo.git"), "file://server:repo.git"},
      {"server:/repo", local("server:/repo"), "file://server:/repo"},
      {"C:\\work\\repo", local("C:\\work\\repo"), "file://C:\\work\\repo"},
      {"\\\\server\\share\\repo", local("\\\\server\\share\\repo"), "file://\\\\server\\share\\repo"},
      {"..\\other", local("..\\other"), "file://..\\other"},
      {"/srv/repo", local("/srv/repo"), "file:///srv/repo"},
      {"git@server:\\team/repo.git", local("git@server:\\team/repo.git"), "file://git@server:\\team/repo.git"},
      {"git@server:team/\\repo.git", local("git@server:team/\\repo.git"), "file://git@server:team/\\repo.git"},
      {"git@ser ver:team/repo.git", local("git@ser ver:team/repo.git"), "file://git@ser ver:team/repo.git"},
      {"git@ser\tver:team/repo.git", local("git@ser\tver:team/repo.git"), "file://git@ser\tver:team/repo.git"},
      {"git@server:team/repo.git\n", local("git@server:team/repo.git\n"), "file://git@server:team/repo.git\n"},
      {"git@server:team/re\npo.git", local("git@server:team/re\npo.git"), "file://git@server:team/re\npo.git"},
      {"", local(""), "file://"},
      // URLs
      {"ssh://git@server:2222/team/repo.git", ssh("git", "server", 2222, "/team/repo.git"),
       "ssh://git@server:2222/team/repo.git"},
      {"ssh://server/repo", ssh("", "server", 0, "/repo"), "ssh://server/repo"},
      {"ssh://server:22/repo", ssh("", "server", 22, "/repo"), "ssh://server/repo"},
      {"ssh://user:secret@server/repo",
       {.protocol = "ssh", .user = "user", .password = "secret", .host = "server", .path = "/repo"},
       "ssh://user:secret@server/repo"},
      {"HTTPS://Server/Repo", {.protocol = "https", .host = "Server", .path = "/Repo"}, "https://Server/Repo"},
      {"http://server:80/repo", {.protocol = "http", .host = "server", .port = 80, .path = "/repo"},
       "http://server/repo"},
      {"http://server:8080/repo", {.protocol = "http", .host = "server", .port = 8080, .path = "/repo"},
       "http://server:8080/repo"},
      {"https://server:443/repo", {.protocol = "https", .host = "server", .port = 443, .path = "/repo"},
       "https://server/repo"},
      {"https://server:80/repo", {.protocol = "https", .host = "server", .port = 80, .path = "/repo"},
       "https://server:80/repo"},
      {"git://server:9418/repo", {.protocol = "git", .host = "server", .port = 9418, .path = "/repo"},
       "git://server/repo"},
      {"http://server:/repo", {.protocol = "http", .host = "server", .path = "/repo"}, "http://server/repo"},
      {"http://server:99999/repo", {.protocol = "http", .host = "server", .port = 99999, .path = "/repo"},
       "http://server:99999/repo"},
      {"http://server:9223372036854775807/repo",
       {.protocol = "http", .host = "server", .port = 9223372036854775807, .path = "/repo"},
       "http://server:9223372036854775807/repo"},
      {"http://server:9223372036854775808/repo", {.protocol = "http", .host = "server", .path = "/repo"},
       "http://server/repo"},
      {"https://us%40er:pa%40ss@server/repo",
       {.protocol = "https", .user = "us@er", .password = "pa@ss", .host = "server", .path = "/repo"},
       "https://us@er:pa@ss@server/repo"},
      {"https://a%2Fb:c%20d@server/repo",
       {.protocol = "https", .user = "a/b", .password = "c d", .host = "server", .path = "/repo"},
       "https://a%2Fb:c%20d@server/repo"},
      {"https://a%25%7E%C3%A9:-._~$&+%3A=@server/repo",
       {.protocol = "https", .user = "a%~\xC3\xA9", .password = "-._~$&+:=", .host = "server", .path = "/repo"},
       "https://a%25~%C3%A9:-._~$&+:=@server/repo"},
      {"https://:secret@server/repo", {.protocol = "https", .password = "secret", .host = "server", .path = "/repo"},
       "https://:secret@server/repo"},
      {"https://server/repo?x=1#top", {.protocol = "https", .host = "server", .path = "/repo?x=1#top"},
       "https://server/repo?x=1#top"},
      {"https://server/a%20b?c%20d#e%20f", {.protocol = "https", .host = "server", .path = "/a b?c%20d#e f"},
       "https://server/a b?c%20d#e f"},
      {"https://server/repo?#", {.protocol = "https", .host = "server", .path = "/repo"}, "https://server/repo"},
      {"https://server", {.protocol = "https", .host = "server"}, "https://server"},
      {"file:///srv/repo", local("/srv/repo"), "file:///srv/repo"},
      {"file://server/srv/repo", {.protocol = "file", .host = "server", .path = "/srv/repo"},
       "file://server/srv/repo"},
      {"ftp://server/repo", {.protocol = "ftp", .host = "server", .path = "/repo"}, "ftp://server/repo"},
      {"git+ssh://server/repo", {.protocol = "git+ssh", .host = "server", .path = "/repo"}, "git+ssh://server/repo"},
      {"http://[::1]:8080/repo", {.protocol = "http", .host = "::1", .port = 8080, .path = "/repo"},
       "http://[::1]:8080/repo"},
      {"https://[2001:db8::7]/repo", {.protocol = "https", .host = "2001:db8::7", .path = "/repo"},
       "https://[2001:db8::7]/repo"},
      {"ssh://git@[::1]:2222/repo", ssh("git", "::1", 2222, "/repo"), "ssh://git@[::1]:2222/repo"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_endpoint(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(fields(*parsed), fields(c.expected)) << c.text;
    EXPECT_EQ(endpoint_text(*parsed), c.text_form) << c.text;
  }
}

TEST(Endpoint, TextFormOfBuiltEndpoints) {
  const struct {
    endpoint e;
    const char* text_form;
  } cases[] = {
      {{}, ""},
      {{.path = "repo"}, "repo"},
      {{.host = "server", .path = "repo"}, "//server/repo"},
      {{.user = "u", .path = "repo"}, "//u@repo"},
      {{.protocol = "HTTP", .host = "server", .port = 80}, "HTTP://server"},
      {{.protocol = "custom", .host = "server", .port = 80}, "custom://server:80"},
      {{.protocol = "ssh", .host = "server", .port = 22, .path = "a b/%41"}, "ssh://server/a b/%41"},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_text(c.e), c.text_form);
}

TEST(Endpoint, Failures) {
  const struct {
    std::string text;
    const char* failure;
  } cases[] = {
      {"http://server:bad/repo", R"(parse "http://server:bad/repo": invalid port ":bad" after host)"},
      {"http://user:secret@server:bad/repo", R"(parse "http://user:***@server:bad/repo": invalid port ":bad" after host)"},
      {"http://user:secret@server:bad/repo#top@x",
       R"(parse "http://user:***@server:bad/repo": invalid port ":bad" after host)"},
      {"http://user:secret@[::1/repo", R"(parse "http://user:***@[::1/repo": missing ']' in host)"},
      {"https://user:secret@server/%zz", R"(parse "https://user:***@server/%zz": invalid URL escape "%zz")"},
      {"https://user:secret@server/#%zz", R"(parse "https://user:***@server/": invalid URL escape "%zz")"},
      {"https://user:secret@ser%41ver/", R"(parse "https://user:***@ser%41ver/": invalid URL escape "%41")"},
      {"https://user:secret@ser ver/repo",
       R"(parse "https://user:***@ser ver/repo": invalid character " " in host name)"},
      {"https://us er:secret@server/repo", R"(parse "https://us er:***@server/repo": net/url: invalid userinfo)"},
      {"https://user:secret@server/re\npo",
       R"(parse "https://user:***@server/re\npo": net/url: invalid control character in URL)"},
      {"1http://user:secret@server/repo",
       R"(parse "1http://user:***@server/repo": first path segment in URL cannot contain colon)"},
      {"https://user@server:bad/a@c", R"(parse "https://user@server:***@c": invalid port ":bad" after host)"},
      {"a/b://user:secret@server/repo",
       "permanent client error: invalid endpoint: a/b://user:***@server/repo"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_endpoint(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.failure) << c.text;
  }
  EXPECT_TRUE(parse_endpoint("a/b://server/repo").error().is(errors::permanent_client_error));
  EXPECT_FALSE(parse_endpoint("http://server:bad/repo").error().is(errors::permanent_client_error));
}

// Addresses far longer than any real one are read in each form without
// exhausting the stack.
TEST(Endpoint, LongAddresses) {
  const std::string long_part(50'000, 'a');
  const struct {
    std::string text;
    endpoint expected;
  } cases[] = {
      {long_part, local(long_part)},
      {long_part + "\n" + long_part, local(long_part + "\n" + long_part)},
      {"server:" + long_part, local("server:" + long_part)},
      {"git@server:" + long_part + "/" + long_part, ssh("git", "server", 22, long_part + "/" + long_part)},
      {long_part + "@server:team/" + long_part, ssh(long_part, "server", 22, "team/" + long_part)},
      {"file:///" + long_part, local("/" + long_part)},
      {"https://server/" + long_part, {.protocol = "https", .host = "server", .path = "/" + long_part}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_endpoint(c.text);
    ASSERT_TRUE(parsed) << c.text.size() << ": " << parsed.error().message();
    EXPECT_EQ(fields(*parsed), fields(c.expected)) << c.text.size();
  }
}

TEST(Endpoint, AddressesThatAProgramWouldReadAsOptionsAreBlocked) {
  const struct {
    std::string text;
    const char* failure;  // none: the address is accepted
  } cases[] = {
      {"--upload-pack=touch x", R"(strange pathname "--upload-pack=touch x" blocked)"},
      {"-x/repo", R"(strange pathname "-x/repo" blocked)"},
      {"file:///-x", nullptr},
      {"server:-x/repo", R"(strange pathname "-x/repo" blocked)"},
      {"-oProxyCommand=x:team/repo", R"(strange hostname "-oProxyCommand=x" blocked)"},
      {"ssh://-oProxyCommand=x/repo", R"(strange hostname "-oProxyCommand=x" blocked)"},
      {"git://server/repo%00host=evil", R"(strange pathname "/repo\x00host=evil" blocked)"},
      {"git://server/re%0Apo", R"(strange pathname "/re\npo" blocked)"},
      {"git://server/re%7Fpo", R"(strange pathname "/re\x7fpo" blocked)"},
      {"git@server:team/re\rpo.git", R"(strange pathname "team/re\rpo.git" blocked)"},
      {"ser\vver:team/repo.git", R"(strange hostname "ser\vver" blocked)"},
      {"repo\x01", R"(strange pathname "repo\x01" blocked)"},
      {"git://server/a-b/-c", nullptr},
      {"https://server/re%C2%85po", nullptr},
      {"/srv/re\tpo", R"(strange pathname "/srv/re\tpo" blocked)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_endpoint(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    const auto checked = check_endpoint(*parsed);
    if (c.failure == nullptr) {
      EXPECT_TRUE(checked) << c.text << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error().message(), c.failure) << c.text;
    }
  }
}

TEST(Endpoint, MaskedUrl) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"https://user:secret@server/repo", "https://user:***@server/repo"},
      {"https://user:@server/repo", "https://user:***@server/repo"},
      {"https://user:a:b@server/repo", "https://user:***@server/repo"},
      {"https://a@b:c@server/repo", "https://a@b:***@server/repo"},
      {"https://user:secret@server/path@x", "https://user:***@server/path@x"},
      {"https://user:secret@server?q@x", "https://user:***@server?q@x"},
      {"https://user:secret@server#f@x", "https://user:***@server#f@x"},
      {"https://user:secret@server:bad/path@x", "https://user:***@x"},
      {"https://user@server:bad/path@x", "https://user@server:***@x"},
      {"https://user@server:bad/path", "https://user@server:bad/path"},
      {"https://user@server/repo", "https://user@server/repo"},
      {"https://server/repo?u:p@x", "https://server/repo?u:p@x"},
      {"https://server:8080/repo", "https://server:8080/repo"},
      {"git@server:team/repo.git", "git@server:team/repo.git"},
      {"us:er@server:team/repo.git", "us:er@server:team/repo.git"},
      {"/srv/repo", "/srv/repo"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(masked_url(c.text), c.masked) << c.text;
}

TEST(Endpoint, DefaultPorts) {
  const struct {
    const char* protocol;
    std::optional<std::int64_t> port;
  } cases[] = {
      {"http", 80}, {"https", 443}, {"git", 9418}, {"ssh", 22}, {"HTTPS", 443}, {"Ssh", 22},
      {"file", std::nullopt}, {"ftp", std::nullopt}, {"", std::nullopt}, {"git+ssh", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(default_port(c.protocol), c.port) << c.protocol;
}

}  // namespace
}  // namespace pull
