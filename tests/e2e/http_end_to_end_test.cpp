// The built pull binary over smart HTTP(S): lighttpd running git
// http-backend (plain, TLS with HTTP/2, basic authentication, gzip, a
// redirect), proxies (tinyproxy, microsocks), and a scripted server for the
// statuses, redirects and bodies that no real server gives.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_lines.hpp"
#include "support/http_servers.hpp"
#include "support/pkt_framing.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

// An upstream repository served from <dir>/served/repo.git, one commit ahead
// of the working copy <dir>/work.
class HttpPull : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string src = dir_ / "src";
    git(dir_.path(), {"init", "-q", "src"});
    write_file(src + "/a.txt", "one\n");
    git(src, {"add", "a.txt"});
    git(src, {"commit", "-q", "-m", "one"});
    first_ = trim(git(src, {"rev-parse", "HEAD"}));
    git(dir_.path(), {"clone", "-q", "--bare", "src", "served/repo.git"});
    git(dir_.path(), {"clone", "-q", dir_ / "served/repo.git", "work"});
    write_file(src + "/b.txt", "two\n");
    git(src, {"add", "b.txt"});
    git(src, {"commit", "-q", "-m", "two"});
    git(src, {"push", "-q", dir_ / "served/repo.git", "master"});
    second_ = trim(git(src, {"rev-parse", "HEAD"}));
    packs_before_ = pack_count();
  }

  std::size_t pack_count() const {
    std::size_t packs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(work() + "/.git/objects/pack")) {
      packs += entry.path().extension() == ".pack" ? 1 : 0;
    }
    return packs;
  }

  std::string served() const { return dir_ / "served"; }
  std::string work() const { return dir_ / "work"; }

  void point_origin(const std::string& url) { git(work(), {"remote", "set-url", "origin", url}); }

  command_result pull() { return run_pull({work()}); }

  // The pull succeeded, printed the new commit, and left a sound, clean copy.
  void expect_pulled(const command_result& r) {
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_TRUE(r.output.starts_with(work() + "\n" + blue("git pull origin") + "commit " + second_)) << r.output;
    EXPECT_EQ(trim(git(work(), {"rev-parse", "HEAD"})), second_);
    EXPECT_EQ(run({"git", "-C", work(), "fsck", "--no-progress"}).exit_status, 0);
    EXPECT_EQ(git(work(), {"status", "--porcelain"}), "");
  }

  // The pull failed with the text, and the working copy is as it was.
  void expect_failed(const command_result& r, const std::string& text) {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output, work() + "\n" + blue("git pull origin") + red("error: " + text));
    expect_unchanged();
  }

  void expect_unchanged() {
    EXPECT_EQ(trim(git(work(), {"rev-parse", "HEAD", "refs/remotes/origin/master"})), first_ + "\n" + first_);
    EXPECT_EQ(git(work(), {"status", "--porcelain"}), "");
    EXPECT_EQ(pack_count(), packs_before_) << "a pack was stored";
  }

  // The advertisement git http-backend would give for the served repository.
  std::string advertisement() {
    return pkt("# service=git-upload-pack\n") + "0000" +
           run({"git", "upload-pack", "--stateless-rpc", "--advertise-refs", served() + "/repo.git"}).output;
  }

  temp_dir dir_;
  std::string first_;
  std::string second_;
  std::size_t packs_before_ = 0;
};

TEST_F(HttpPull, PullsFromGitHttpBackend) {
  for (const std::string path : {"/git/repo.git", "/gz/git/repo.git", "/moved/repo.git"}) {
    SCOPED_TRACE(path);
    // A fresh pair for each address.
    for (const char* name : {"src", "served", "work"}) std::filesystem::remove_all(dir_ / name);
    SetUp();
    lighttpd_server fresh(served());
    point_origin(fresh.url(path));
    expect_pulled(pull());
    // Nothing more to fetch: no POST is needed.
    const command_result again = pull();
    EXPECT_EQ(again.output, work() + "\n" + blue("git pull origin") + red("error: already up-to-date"));
  }
}

TEST_F(HttpPull, BasicAuthenticationFromTheAddress) {
  lighttpd_server server(served());
  const std::string port = std::to_string(server.port());
  point_origin("http://alice:wrong@127.0.0.1:" + port + "/auth/git/repo.git");
  expect_failed(pull(), "authentication required");
  point_origin("http://127.0.0.1:" + port + "/auth/git/repo.git");
  expect_failed(pull(), "authentication required");
  point_origin("http://127.0.0.1:" + port + "/git/missing.git");
  expect_failed(pull(), "repository not found");
  point_origin("http://alice:s3cret@127.0.0.1:" + port + "/auth/git/repo.git");
  expect_pulled(pull());
}

TEST_F(HttpPull, HttpsWithTheTestAuthorityTrusted) {
  if (!namespaces_available()) GTEST_SKIP() << "no private mount namespaces here";
  test_ca ca;
  lighttpd_server server(served(), ca.server_pem());
  const std::vector<std::pair<std::string, std::string>> trust{{ca.bundle(), "/etc/ssl/certs/ca-certificates.crt"}};

  // Untrusted without the authority; the wrong name with it.
  point_origin(server.tls_url("/git/repo.git"));
  command_result untrusted = pull();
  EXPECT_EQ(untrusted.exit_status, 1);
  EXPECT_NE(untrusted.output.find("error: Get \"" + server.tls_url("/git/repo.git") + "/info/refs?service=git-upload-pack\": "),
            std::string::npos)
      << untrusted.output;
  expect_unchanged();
  point_origin("https://127.0.0.1:" + std::to_string(server.tls_port()) + "/git/repo.git");
  command_result wrong_name = run_pull_in_namespace(trust, {}, work());
  EXPECT_EQ(wrong_name.exit_status, 1) << wrong_name.output;
  expect_unchanged();

  point_origin(server.tls_url("/auth/git/repo.git").replace(8, 0, "alice:s3cret@"));
  expect_pulled(run_pull_in_namespace(trust, {}, work()));
  // Both requests went over HTTP/2.
  const std::string log = server.wait_for_access_log("POST /auth/git/repo.git/git-upload-pack HTTP/2.0");
  EXPECT_NE(log.find("GET /auth/git/repo.git/info/refs?service=git-upload-pack HTTP/2.0"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /auth/git/repo.git/git-upload-pack HTTP/2.0"), std::string::npos) << log;
}

TEST_F(HttpPull, StatusesAndBodiesOfTheDiscovery) {
  struct status_case {
    scripted_reply reply;
    std::string text;  // "%s" stands for the discovery address, masked
  };
  const std::vector<status_case> cases{
      {http_reply(200, {}), "empty input"},
      {http_reply(200, {}, pkt("# service=git-upload-pack\n") + "0000" + "0000"), "remote repository is empty"},
      {http_reply(401, {}), "authentication required"},
      {http_reply(403, {}), "authorization failed"},
      {http_reply(404, {}), "repository not found"},
      {http_reply(500, {}), "unexpected client error: unexpected requesting \"%s\" status code: 500"},
      {http_reply(302, {}), "Get \"%s\": 302 response missing Location header"},
      {http_reply(301, {{"Location", "http://[::1"}}),
       "Get \"%s\": failed to parse Location header \"http://[::1\": parse \"http://[::1\": missing ']' in host"},
      // The parser's text shows the address up to its fragment, and neither
      // shows the password.
      {http_reply(301, {{"Location", "http://bob:pw@[::1#frag"}}),
       "Get \"%s\": failed to parse Location header \"http://bob:***@[::1#frag\": parse \"http://bob:***@[::1\": "
       "missing ']' in host"},
      {http_reply(200, {{"Content-Encoding", "gzip"}}, "not gzip at all"), ""},
  };
  for (const status_case& c : cases) {
    scripted_http_server server([&](const recorded_request&, int) { return c.reply; });
    const std::string base = "http://alice:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/repo";
    point_origin(base);
    const command_result r = pull();
    if (c.text.empty()) {
      EXPECT_EQ(r.exit_status, 1) << r.output;
      EXPECT_EQ(r.output.find("s3cret"), std::string::npos) << r.output;
      expect_unchanged();
      continue;
    }
    std::string text = c.text;
    if (const auto at = text.find("%s"); at != std::string::npos) {
      text.replace(at, 2, "http://alice:***@127.0.0.1:" + std::to_string(server.port()) +
                              "/repo/info/refs?service=git-upload-pack");
    }
    expect_failed(r, text);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/repo/info/refs?service=git-upload-pack");
    EXPECT_EQ(requests[0].header("User-Agent"), "git/1.0");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  }
}

TEST_F(HttpPull, TenRedirectsStop) {
  scripted_http_server server([&](const recorded_request&, int n) {
    return http_reply(302, {{"Location", "/hop" + std::to_string(n + 1) + "/info/refs"}});
  });
  point_origin(server.url("/repo"));
  expect_failed(pull(), "Get \"/hop10/info/refs\": stopped after 10 redirects");
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST_F(HttpPull, RedirectedDiscoveryMovesTheEndpointAndForwardsHeadersByHost) {
  lighttpd_server real(served());
  // b: a second server that sends the discovery on to lighttpd.
  scripted_http_server b([&](const recorded_request&, int) {
    return http_reply(301, {{"Location", real.url("/git/repo.git/info/refs?service=git-upload-pack")}});
  });
  // a: redirects on the same server first, then to b.
  scripted_http_server a([&](const recorded_request&, int n) {
    if (n == 0) return http_reply(307, {{"Location", "/again/info/refs?service=git-upload-pack"}});
    return http_reply(302, {{"Location", b.url("/elsewhere/info/refs?service=git-upload-pack")}});
  });
  const std::string port = std::to_string(a.port());
  point_origin("http://alice:s3cret@127.0.0.1:" + port + "/repo");
  expect_pulled(pull());

  const auto on_a = a.requests();
  ASSERT_EQ(on_a.size(), 2u);
  EXPECT_EQ(on_a[0].header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  EXPECT_FALSE(on_a[0].header("Referer"));
  EXPECT_EQ(on_a[1].target, "/again/info/refs?service=git-upload-pack");
  EXPECT_EQ(on_a[1].header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  EXPECT_EQ(on_a[1].header("Referer"), "http://127.0.0.1:" + port + "/repo/info/refs?service=git-upload-pack");
  const auto on_b = b.requests();
  ASSERT_EQ(on_b.size(), 1u);
  EXPECT_FALSE(on_b[0].header("Authorization"));
  EXPECT_EQ(on_b[0].header("Referer"), "http://127.0.0.1:" + port + "/again/info/refs?service=git-upload-pack");
  EXPECT_EQ(on_b[0].header("User-Agent"), "git/1.0");
}

TEST_F(HttpPull, BrokenAnswersToThePost) {
  const std::string advertised = advertisement();
  struct post_case {
    scripted_reply reply;
    std::string text;  // empty: any failure
  };
  const std::vector<post_case> cases{
      {http_reply(200, {}), "empty git-upload-pack given"},
      {http_reply(500, {}), "unexpected client error: unexpected requesting \"%s\" status code: 500"},
      {http_reply(200, {}, pkt("NAK\n") + pkt("\x01PACK\x00\x00\x00\x02")), ""},
      {scripted_reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + pkt("NAK\n") + "0010\x01PACK", false}, ""},
      {http_reply(200, {{"Content-Encoding", "gzip"}}, "\x1f\x8b\x08\x00 broken"), ""},
  };
  for (const post_case& c : cases) {
    scripted_http_server server([&](const recorded_request& request, int) {
      if (request.method == "GET") return http_reply(200, {}, advertised);
      return c.reply;
    });
    point_origin(server.url("/repo.git"));
    const command_result r = pull();
    std::string text = c.text;
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, server.url("/repo.git/git-upload-pack"));
    if (text.empty()) {
      EXPECT_EQ(r.exit_status, 1) << r.output;
      expect_unchanged();
    } else {
      expect_failed(r, text);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/repo.git/git-upload-pack");
    EXPECT_EQ(requests[1].header("Accept"), "application/x-git-upload-pack-result");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-git-upload-pack-request");
    EXPECT_EQ(requests[1].header("Content-Length"), std::to_string(requests[1].body.size()));
    EXPECT_TRUE(requests[1].body.substr(4).starts_with("want " + second_ + " ")) << requests[1].body;
    EXPECT_TRUE(requests[1].body.ends_with(pkt("have " + first_ + "\n") + pkt("done\n"))) << requests[1].body;
  }
}

struct traced_run {
  command_result result;
  // What the dynamic loader reported loading into the pull process.
  std::string trace;
};

// Runs the pull with glibc's loader reporting the libraries each process
// loads, one file per process; the pull process's own file is the one that
// names the pull binary as the program needing its libraries.
traced_run traced_pull(const std::string& pull_program, const std::string& trace_dir, const std::string& work) {
  std::filesystem::create_directories(trace_dir);
  ::setenv("LD_DEBUG", "files", 1);
  ::setenv("LD_DEBUG_OUTPUT", (trace_dir + "/process").c_str(), 1);
  traced_run out{run_pull({work}), ""};
  ::unsetenv("LD_DEBUG");
  ::unsetenv("LD_DEBUG_OUTPUT");
  for (const auto& entry : std::filesystem::directory_iterator(trace_dir)) {
    const std::string text = read_file(entry.path().string());
    if (text.find("needed by " + pull_program + " ") != std::string::npos) out.trace += text;
  }
  std::filesystem::remove_all(trace_dir);
  return out;
}

TEST_F(HttpPull, LibcurlIsLoadedOnlyForHttp) {
  point_origin("file://" + served() + "/repo.git");
  const traced_run local = traced_pull(PULL_BINARY, dir_ / "trace", work());
  expect_pulled(local.result);
  ASSERT_NE(local.trace.find("file=libc.so.6"), std::string::npos) << "no loader trace of the pull process";
  EXPECT_EQ(local.trace.find("libcurl"), std::string::npos) << local.trace;

  // The first request over HTTP loads it.
  lighttpd_server server(served());
  point_origin(server.url("/git/repo.git"));
  const traced_run remote = traced_pull(PULL_BINARY, dir_ / "trace", work());
  EXPECT_EQ(remote.result.output, work() + "\n" + blue("git pull origin") + red("error: already up-to-date"));
  EXPECT_NE(remote.trace.find("file=libcurl.so.4"), std::string::npos) << remote.trace;
}

}  // namespace
}  // namespace pull::testing

namespace pull::testing {
namespace {

// Pulls inside a namespace where "git.test" names 127.0.0.1 (loopback names
// are never proxied) and the test authority is trusted, with a proxy started
// beside it for the one pull.
class ProxiedPull : public HttpPull {
 protected:
  struct outcome {
    command_result pull;
    std::string proxy_log;
  };

  // Pulls with the environment, through the proxy (tinyproxy, tinyproxy-auth,
  // microsocks, microsocks-auth, or none) started in a namespace of its own
  // with the same files; "%d" in a variable's value stands for the proxy's
  // port.
  outcome pull_through(const std::string& proxy, const std::vector<std::pair<std::string, std::string>>& environment) {
    write_file(dir_ / "hosts", read_file("/etc/hosts") + "127.0.0.1 git.test\n");
    const std::vector<std::pair<std::string, std::string>> binds{
        {dir_ / "hosts", "/etc/hosts"}, {ca_.bundle(), "/etc/ssl/certs/ca-certificates.crt"}};
    std::unique_ptr<server_process> server;
    if (proxy != "none") {
      server = std::make_unique<server_process>(proxy, dir_ / "proxy.log", [&](const std::vector<std::uint16_t>& ports) {
        return namespace_command(binds, {}, "exec \"$@\"", proxy_command(proxy, ports[0]));
      });
    }
    std::vector<std::pair<std::string, std::string>> variables;
    for (auto [name, value] : environment) {
      if (const auto at = value.find("%d"); at != std::string::npos) value.replace(at, 2, std::to_string(server->port()));
      variables.emplace_back(name, value);
    }
    outcome out;
    out.pull = run_pull_in_namespace(binds, variables, work());
    if (server) {
      server->stop();
      out.proxy_log = server->log();
    }
    return out;
  }

  std::vector<std::string> proxy_command(const std::string& proxy, std::uint16_t port) {
    if (proxy.starts_with("microsocks")) {
      std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
      if (proxy == "microsocks-auth") argv.insert(argv.end(), {"-u", "u", "-P", "pw"});
      return argv;
    }
    std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\nMaxClients 8\n" +
                       "Allow 127.0.0.1\nLogLevel Info\nDisableViaHeader Yes\n";
    if (proxy == "tinyproxy-auth") conf += "BasicAuth u pw\n";
    write_file(dir_ / "tinyproxy.conf", conf);
    return {"tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"};
  }

  test_ca ca_;
};

TEST_F(ProxiedPull, ThroughTinyproxyAndMicrosocks) {
  if (!namespaces_available()) GTEST_SKIP() << "no private mount namespaces here";
  lighttpd_server server(served(), ca_.server_pem());
  const std::string https_url = server.tls_url("/git/repo.git", "git.test");
  const std::string http_url = "http://git.test:" + std::to_string(server.port()) + "/git/repo.git";
  struct proxy_case {
    std::string name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> environment;  // "%d" stands for the proxy's port
    std::string proxy;  // tinyproxy, tinyproxy-auth, microsocks, microsocks-auth, none
    bool pulls;
  };
  const std::vector<proxy_case> cases{
      {"https through a CONNECT tunnel", https_url, {{"HTTPS_PROXY", "127.0.0.1:%d"}}, "tinyproxy", true},
      {"http sent whole, with credentials", http_url, {{"http_proxy", "http://u:pw@127.0.0.1:%d"}}, "tinyproxy-auth", true},
      {"wrong proxy credentials", http_url, {{"HTTP_PROXY", "http://u:bad@127.0.0.1:%d"}}, "tinyproxy-auth", false},
      {"socks5", https_url, {{"HTTPS_PROXY", "socks5://127.0.0.1:%d"}}, "microsocks", true},
      {"socks5 with credentials", http_url, {{"HTTP_PROXY", "socks5://u:pw@127.0.0.1:%d"}}, "microsocks-auth", true},
      {"a leading dot covers only names below", https_url, {{"HTTPS_PROXY", "127.0.0.1:%d"}, {"no_proxy", ".git.test"}},
       "tinyproxy", true},
      {"NO_PROXY names the host", https_url, {{"HTTPS_PROXY", "127.0.0.1:1"}, {"NO_PROXY", "other,.test"}}, "none", true},
  };
  for (const proxy_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"src", "served", "work"}) std::filesystem::remove_all(dir_ / name);
    SetUp();
    point_origin(c.url);
    const outcome o = pull_through(c.proxy, c.environment);
    if (c.pulls) {
      expect_pulled(o.pull);
      if (c.proxy != "none") {
        EXPECT_NE(o.proxy_log.find("git.test"), std::string::npos) << o.proxy_log;
      }
    } else {
      // tinyproxy refuses a plain request with 401.
      expect_failed(o.pull, "authentication required");
    }
  }
}

}  // namespace
}  // namespace pull::testing
