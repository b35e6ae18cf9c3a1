// The smart HTTP transport's own rules: proxy choice from the environment,
// the endpoint after a redirected discovery, Location resolution and basic
// authentication.
#include <gtest/gtest.h>

#include "remote/endpoint.hpp"
#include "remote/http/basic_authorization.hpp"
#include "remote/http/proxy_choice.hpp"
#include "remote/http/response_head.hpp"
#include "remote/http/smart_http_session.hpp"
#include "remote/http/url_reference.hpp"

namespace pull {
namespace {

struct proxy_case {
  proxy_environment environment;
  std::string scheme;
  std::string host;
  std::int64_t port;
  std::optional<std::string> expected;  // nothing: direct
};

TEST(ProxyChoice, Table) {
  const proxy_environment https_only{.http_proxy = "", .https_proxy = "proxy:3128", .no_proxy = "", .cgi = false};
  const auto with_no_proxy = [](std::string list) {
    return proxy_environment{.http_proxy = "http://hp:8080", .https_proxy = "proxy:3128", .no_proxy = std::move(list), .cgi = false};
  };
  const std::vector<proxy_case> cases{
      // By scheme, a bare host:port read as http://.
      {https_only, "https", "server", 0, "http://proxy:3128"},
      {https_only, "http", "server", 0, std::nullopt},
      {with_no_proxy(""), "http", "server", 0, "http://hp:8080"},
      // Never for loopback and localhost.
      {https_only, "https", "localhost", 0, std::nullopt},
      {https_only, "https", "127.0.0.1", 0, std::nullopt},
      {https_only, "https", "127.1.2.3", 0, std::nullopt},
      {https_only, "https", "::1", 0, std::nullopt},
      // Host names: the name and names below it; a leading dot only below.
      {with_no_proxy("server"), "https", "server", 0, std::nullopt},
      {with_no_proxy("server"), "https", "sub.server", 0, std::nullopt},
      {with_no_proxy("server"), "https", "otherserver", 0, "http://proxy:3128"},
      {with_no_proxy(".server"), "https", "server", 0, "http://proxy:3128"},
      {with_no_proxy(".server"), "https", "sub.server", 0, std::nullopt},
      {with_no_proxy("*.server"), "https", "server", 0, "http://proxy:3128"},
      {with_no_proxy("*.server"), "https", "a.b.server", 0, std::nullopt},
      {with_no_proxy(" Other , SERVER "), "https", "server", 0, std::nullopt},
      {with_no_proxy("*"), "https", "anything", 0, std::nullopt},
      // Ports: the scheme's default when the address names none.
      {with_no_proxy("server:443"), "https", "server", 0, std::nullopt},
      {with_no_proxy("server:443"), "https", "server", 8443, "http://proxy:3128"},
      {with_no_proxy("server:8443"), "https", "server", 8443, std::nullopt},
      // IP addresses and ranges.
      {with_no_proxy("10.1.2.3"), "https", "10.1.2.3", 0, std::nullopt},
      {with_no_proxy("10.1.2.3"), "https", "10.1.2.4", 0, "http://proxy:3128"},
      {with_no_proxy("10.1.2.3:443"), "https", "10.1.2.3", 0, std::nullopt},
      {with_no_proxy("10.1.2.3:80"), "https", "10.1.2.3", 0, "http://proxy:3128"},
      {with_no_proxy("10.0.0.0/8"), "https", "10.200.1.1", 0, std::nullopt},
      {with_no_proxy("10.0.0.0/8"), "https", "11.0.0.1", 0, "http://proxy:3128"},
      {with_no_proxy("fd00::/8"), "https", "fd12::1", 0, std::nullopt},
      {with_no_proxy("[2001:db8::1]:443"), "https", "2001:db8::1", 0, std::nullopt},
      {with_no_proxy("2001:db8::1"), "https", "2001:db8::2", 0, "http://proxy:3128"},
      // Proxy values of each kind; one that can't be read is no proxy.
      {{.http_proxy = "", .https_proxy = "socks5://u:p%40ss@sock:1080", .no_proxy = "", .cgi = false}, "https", "server", 0,
       "socks5://u:p%40ss@sock:1080"},
      {{.http_proxy = "", .https_proxy = "https://secure", .no_proxy = "", .cgi = false}, "https", "server", 0, "https://secure:443"},
      {{.http_proxy = "", .https_proxy = "http://user:pw@p", .no_proxy = "", .cgi = false}, "https", "server", 0, "http://user:pw@p:80"},
      {{.http_proxy = "", .https_proxy = "ftp://p:21", .no_proxy = "", .cgi = false}, "https", "server", 0, std::nullopt},
      {{.http_proxy = "", .https_proxy = "http://p:bad", .no_proxy = "", .cgi = false}, "https", "server", 0, std::nullopt},
      // Under CGI only the HTTP proxy is refused.
      {{.http_proxy = "", .https_proxy = "p:1", .no_proxy = "", .cgi = true}, "https", "server", 0, "http://p:1"},
  };
  for (const proxy_case& c : cases) {
    auto chosen = choose_proxy(c.environment, c.scheme, c.host, c.port);
    ASSERT_TRUE(chosen) << c.host << ": " << chosen.error().message();
    EXPECT_EQ(*chosen, c.expected) << c.scheme << "://" << c.host << ":" << c.port << " NO_PROXY=" << c.environment.no_proxy;
  }
}

TEST(ProxyChoice, RefusesHttpProxyUnderCgi) {
  const proxy_environment cgi{.http_proxy = "p:1", .https_proxy = "", .no_proxy = "", .cgi = true};
  auto chosen = choose_proxy(cgi, "http", "server", 0);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message(), "refusing to use HTTP_PROXY value in CGI environment");
}

TEST(RedirectedEndpoint, RewritesFromTheLastDiscoveryAddress) {
  const endpoint original{.protocol = "http", .user = "u", .password = "p", .host = "server", .port = 8080, .path = "/repo"};
  struct rewrite_case {
    std::string last_url;
    std::string expected_text;
  };
  const std::vector<rewrite_case> cases{
      {"http://u:p@server:8080/repo/info/refs?service=git-upload-pack", "http://u:p@server:8080/repo"},
      {"https://other/repo.git/info/refs?service=git-upload-pack", "https://u:p@other/repo.git"},
      {"https://other:444/x/info/refs", "https://u:p@other:444/x"},
      {"http://[::1]:9000/r/info/refs?service=git-upload-pack", "http://u:p@[::1]:9000/r"},
      // Not a discovery address: the endpoint stays.
      {"https://other/repo.git/elsewhere", "http://u:p@server:8080/repo"},
  };
  for (const rewrite_case& c : cases) {
    EXPECT_EQ(endpoint_text(follow_redirected_endpoint(original, c.last_url)), c.expected_text) << c.last_url;
  }
}

TEST(UrlReference, ResolvesLocations) {
  const std::string base = "http://u:p@server:81/a/b/info/refs?service=git-upload-pack";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://x/y", "https://x/y"},
      {"//x/y?q", "http://x/y?q"},
      {"/c/info/refs?s=1", "http://u:p@server:81/c/info/refs?s=1"},
      {"d", "http://u:p@server:81/a/b/info/d"},
      {"../../e", "http://u:p@server:81/a/e"},
      {"?other", "http://u:p@server:81/a/b/info/refs?other"},
      {"", "http://u:p@server:81/a/b/info/refs?service=git-upload-pack"},
  };
  for (const auto& [reference, expected] : cases) {
    auto resolved = resolve_reference(base, reference);
    ASSERT_TRUE(resolved) << reference;
    EXPECT_EQ(*resolved, expected) << reference;
  }
  EXPECT_FALSE(resolve_reference(base, "http://[::1"));
  EXPECT_FALSE(resolve_reference(base, "http://server:x/"));
}

TEST(BasicAuthorization, EncodesUserColonPassword) {
  EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic_authorization("", "pw"), "Basic OnB3");
  EXPECT_EQ(basic_authorization("ab", ""), "Basic YWI6");
}

TEST(ResponseHead, InterimAnswerThenHeadersUntilTheEmptyLine) {
  response_head head;
  for (std::string_view line : {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 302 Found\r\n",
                                "Location:  /next \r\n", "no colon\r\n", " Content-Type :\ttext/plain\r\n"}) {
    head.add_line(line);
    EXPECT_FALSE(head.complete) << line;
  }
  EXPECT_EQ(head.status, 302);
  EXPECT_EQ(head.headers, (http_headers{{"Location", "/next"}, {"Content-Type", "text/plain"}}));
  head.add_line("\r\n");
  EXPECT_TRUE(head.complete);
}

}  // namespace
}  // namespace pull
