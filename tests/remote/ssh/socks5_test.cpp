// TCP connections through SOCKS5: microsocks end to end, with and without
// user and password, the bypass list, and a scripted proxy for the answers
// microsocks never gives.
#include "remote/ssh/socks5.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "remote/ssh/proxy_dial.hpp"
#include "remote/ssh/ssh_dial_address.hpp"
#include "support/local_socket.hpp"
#include "support/sockets.hpp"
#include "support/ssh_peers.hpp"

namespace pull::ssh {
namespace {

using testing::free_port;
using testing::socks_proxy_process;

// A socket listening on 127.0.0.1, on a free port.
struct listener : testing::local_socket {
  listener() : local_socket(true, 8) {}
};

// Sends back whatever each connection sends, until it closes.
class echo_server {
 public:
  // listener_ is declared before thread_, so it exists before serve starts on the new thread.
  echo_server() : thread_([this] { serve(); }) {}
  ~echo_server() {
    // serve leaves its loop only when accept fails, so the listener is stopped before the thread
    // is joined.
    listener_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

 private:
  // Connections are served one at a time; the next accept waits until the current peer closes or a
  // send falls short.
  void serve() {
    for (;;) {
      const int c = ::accept(listener_.socket(), nullptr, nullptr);
      if (c < 0) return;
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        // MSG_NOSIGNAL turns a write to a closed peer into an error rather than a SIGPIPE; a short
        // or failed send ends the connection.
        if (n <= 0 || ::send(c, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      ::close(c);
    }
  }
  listener listener_;
  std::thread thread_;
};

// Writes the bytes and reads them back through the connection.
void expect_echo(platform::tcp_connection& c, const std::string& bytes) {
  // ASSERT here returns only from this helper; the calling test goes on.
  ASSERT_TRUE(c.write(bytes));
  std::string back(bytes.size(), '\0');
  ASSERT_TRUE(read_full(c, back));
  EXPECT_EQ(back, bytes);
}

// user_info must carry its own trailing '@' when not empty, as in "alice:secret@".
std::string proxy_url(const std::string& scheme, const std::string& user_info, std::uint16_t port) {
  return scheme + "://" + user_info + "127.0.0.1:" + std::to_string(port);
}

TEST(Socks5EndToEnd, ThroughMicrosocks) {
  echo_server echo;
  socks_proxy_process proxy;
  for (const char* scheme : {"socks5", "socks5h"}) {
    // An empty bypass list means the proxy is always used.
    const auto choice = proxy_choice::from(proxy_url(scheme, "", proxy.port()), "");
    ASSERT_TRUE(choice.proxy);
    // A name is left for the proxy to resolve; the scripted proxy below
    // shows how it is sent.
    auto c = proxy_dial(choice, echo.address());
    ASSERT_TRUE(c) << c.error().message();
    expect_echo(**c, "through the proxy");
  }
}

TEST(Socks5EndToEnd, UserAndPassword) {
  echo_server echo;
  socks_proxy_process proxy("alice", "secret");
  // Every refusal below starts with this text naming the proxy and the destination.
  const std::string prefix =
      "socks connect tcp 127.0.0.1:" + std::to_string(proxy.port()) + "->" + echo.address() + ": ";
  auto c = proxy_dial(proxy_choice::from(proxy_url("socks5", "alice:secret@", proxy.port()), ""), echo.address());
  ASSERT_TRUE(c) << c.error().message();
  expect_echo(**c, "authenticated");

  const struct {
    std::string user_info;
    std::string cause;
  } failures[] = {
      {"alice:wrong@", "username/password authentication failed"},
      {"", "no acceptable authentication methods"},
      {"alice@", "invalid username/password"},
      {"alice:@", "invalid username/password"},
  };
  for (const auto& f : failures) {
    auto refused = proxy_dial(proxy_choice::from(proxy_url("socks5", f.user_info, proxy.port()), ""), echo.address());
    ASSERT_FALSE(refused) << f.user_info;
    EXPECT_EQ(refused.error().message(), prefix + f.cause);
  }
}

TEST(Socks5EndToEnd, ProxyFailures) {
  socks_proxy_process proxy;
  // Nothing listens on this port, so the proxy's own connection is refused and it answers with
  // that status.
  const std::uint16_t closed = free_port();
  const std::string destination = "127.0.0.1:" + std::to_string(closed);
  auto refused = proxy_dial(proxy_choice::from(proxy_url("socks5", "", proxy.port()), ""), destination);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "socks connect tcp 127.0.0.1:" + std::to_string(proxy.port()) + "->" +
                                           destination + ": unknown error connection refused");
  const std::uint16_t no_proxy = free_port();
  // With no proxy at the port, the dial to the proxy fails and its error is wrapped in the socks
  // text.
  auto absent = proxy_dial(proxy_choice::from(proxy_url("socks5", "", no_proxy), ""), "example.com:22");
  ASSERT_FALSE(absent);
  const std::string proxy_address = "127.0.0.1:" + std::to_string(no_proxy);
  EXPECT_EQ(absent.error().message(), "socks connect tcp " + proxy_address + "->example.com:22: dial tcp " +
                                          proxy_address + ": Connection refused");
}

TEST(ProxyDial, DirectAndBypassed) {
  echo_server echo;
  const std::uint16_t no_proxy = free_port();
  const std::string port = std::to_string(echo.port());
  const std::string proxy = proxy_url("socks5", "", no_proxy);
  const struct {
    std::string proxy_url;
    std::string bypass;
    std::string destination;
  } direct[] = {
      {"", "", echo.address()},
      {"http://127.0.0.1:" + std::to_string(no_proxy), "", echo.address()},
      {"socks4://127.0.0.1:" + std::to_string(no_proxy), "", echo.address()},
      {"%zz://bad", "", echo.address()},
      {proxy, "127.0.0.1", echo.address()},
      {proxy, "10.0.0.0/8, 127.0.0.0/8", echo.address()},
      {proxy, "localhost", "localhost:" + port},
      {proxy, "*.localhost", "localhost:" + port},
  };
  for (const auto& d : direct) {
    auto c = proxy_dial(proxy_choice::from(d.proxy_url, d.bypass), d.destination);
    ASSERT_TRUE(c) << d.proxy_url << " " << d.bypass << ": " << c.error().message();
    expect_echo(**c, "direct");
  }
  auto proxied = proxy_dial(proxy_choice::from(proxy, "127.0.0.2,.localhost"), "localhost:" + port);
  ASSERT_FALSE(proxied);
  EXPECT_TRUE(proxied.error().message().starts_with("socks connect tcp ")) << proxied.error().message();

  // With no proxy the plain dial error comes back without the socks text.
  auto failed = proxy_dial(proxy_choice::from("", ""), "127.0.0.1:" + std::to_string(no_proxy));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "dial tcp 127.0.0.1:" + std::to_string(no_proxy) + ": Connection refused");
  auto bad = proxy_dial(proxy_choice::from("", ""), "no-port");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "dial tcp: address no-port: missing port in address");
}

TEST(ProxyDial, ConfiguredAliasReachesTheServer) {
  echo_server echo;
  socks_proxy_process proxy;
  testing::temp_dir profile;
  testing::write_file(profile / "config",
                      "Host alias\n  HostName 127.0.0.1\n  Port " + std::to_string(echo.port()) + "\n");
  const auto config = ssh_client_config::load(profile / "config", profile / "none", profile.path());
  // The alias resolves through the config's HostName and Port, and the expected address shows the
  // config's port replaces the endpoint's 2222.
  const std::string address = ssh_dial_address(endpoint{.protocol = "ssh", .host = "alias", .port = 2222}, config);
  EXPECT_EQ(address, echo.address());
  // The empty URL dials directly, the second goes through the proxy; both must reach the server.
  for (const std::string& url : {std::string(), proxy_url("socks5", "", proxy.port())}) {
    auto c = proxy_dial(proxy_choice::from(url, ""), address);
    ASSERT_TRUE(c) << c.error().message();
    expect_echo(**c, "alias");
  }
}

// The only test that reads the process's choice, so that it is the first.
TEST(ProxyDial, EnvironmentReadOnce) {
  echo_server echo;
  const std::uint16_t no_proxy = free_port();
  const std::string port = std::to_string(echo.port());
  ::setenv("ALL_PROXY", "", 1);
  ::setenv("all_proxy", ("socks5://127.0.0.1:" + std::to_string(no_proxy)).c_str(), 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto direct = proxy_dial(echo.address());
  ASSERT_TRUE(direct) << direct.error().message();
  expect_echo(**direct, "bypassed");
  ::unsetenv("all_proxy");
  ::unsetenv("ALL_PROXY");
  ::unsetenv("NO_PROXY");
  // The variables are gone, yet "localhost" still goes to the dead proxy: the choice was read on
  // the first call and kept.
  auto proxied = proxy_dial("localhost:" + port);
  ASSERT_FALSE(proxied);
  EXPECT_EQ(proxied.error().message(), "socks connect tcp 127.0.0.1:" + std::to_string(no_proxy) + "->localhost:" +
                                           port + ": dial tcp 127.0.0.1:" + std::to_string(no_proxy) +
                                           ": Connection refused");
}

TEST(ProxyChoice, ProxyUrl) {
  // A URL without a port gets 1080.
  const auto plain = proxy_choice::from("socks5://proxy.example", "");
  ASSERT_TRUE(plain.proxy);
  EXPECT_EQ(plain.proxy->address, "proxy.example:1080");
  EXPECT_FALSE(plain.proxy->credentials);
  // The scheme is matched case-insensitively, user and password are percent-decoded, and a
  // bracketed IPv6 host keeps its brackets.
  const auto full = proxy_choice::from("SOCKS5H://u%40x:p%3Aw@[::1]:9050", "");
  ASSERT_TRUE(full.proxy);
  EXPECT_EQ(full.proxy->address, "[::1]:9050");
  ASSERT_TRUE(full.proxy->credentials);
  EXPECT_EQ(full.proxy->credentials->user, "u@x");
  EXPECT_EQ(full.proxy->credentials->password, "p:w");
  // https and a URL without a scheme give no proxy.
  EXPECT_FALSE(proxy_choice::from("https://proxy.example:3128", "").proxy);
  EXPECT_FALSE(proxy_choice::from("proxy.example:1080", "").proxy);
}

TEST(ProxyChoice, BypassList) {
  // Items are trimmed; empty items and the malformed "bad/net" are ignored, so "bad/net" itself is
  // not bypassed.
  const auto choice = proxy_choice::from(
      "socks5://p", " 10.1.0.0/16 , 192.168.1.7,2001:db8::/32,::1, *.corp.example., .dot.example, plain.example., "
                    "bad/net,,");
  const struct {
    std::string host;
    bool bypassed;
  } cases[] = {
      {"10.1.2.3", true},          {"10.2.0.1", false},         {"192.168.1.7", true},
      {"::ffff:192.168.1.7", true}, {"192.168.1.8", false},      {"2001:db8::5", true},
      {"2001:db9::5", false},       {"::1", true},               {"0:0::1", true},
      {"a.corp.example", true},     {"corp.example", true},      {"xcorp.example", false},
      {"a.dot.example", false},     {"dot.example", false},      {".dot.example", true},
      {"plain.example", true},      {"plain.example.", false},   {"a.plain.example", false},
      {"PLAIN.EXAMPLE", false},     {"bad/net", false},
  };
  // Rows show CIDR ranges matching IPv4-mapped and differently written IPv6 addresses, "*."
  // covering a domain and its subdomains, and a trailing dot matching only the name without it,
  // case-sensitively.
  for (const auto& c : cases) EXPECT_EQ(choice.bypasses(c.host), c.bypassed) << c.host;
}

// A proxy that reads fixed byte counts and answers with fixed bytes, step
// by step, then closes; it keeps every byte the client sent.
class scripted_proxy {
 public:
  struct step {
    std::size_t read;
    std::string reply;
  };
  // thread_ is the last member, so steps_ and received_ exist before serve runs.
  explicit scripted_proxy(std::vector<step> steps)
      : steps_(std::move(steps)), thread_([this] { serve(); }) {}
  ~scripted_proxy() {
    listener_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
  // What the client sent; waits for the connection to end.
  std::string received() {
    // Stopping and joining makes received_ final; joinable keeps the destructor from joining
    // twice.
    listener_.stop();
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  // Serves one connection only.
  void serve() {
    const int c = ::accept(listener_.socket(), nullptr, nullptr);
    if (c < 0) return;
    bool open = true;
    for (const auto& s : steps_) {
      std::string buffer(s.read, '\0');
      // MSG_WAITALL waits for the full count unless the peer closes; a step reading 0 bytes
      // replies without reading anything.
      const ssize_t n = s.read == 0 ? 0 : ::recv(c, buffer.data(), buffer.size(), MSG_WAITALL);
      if (n > 0) received_.append(buffer.data(), static_cast<std::size_t>(n));
      // A short read means the client stopped or closed: the script ends without replying, and the
      // drain below is skipped.
      if (n < static_cast<ssize_t>(s.read)) {
        open = false;
        break;
      }
      ::send(c, s.reply.data(), s.reply.size(), MSG_NOSIGNAL);
    }
    ::shutdown(c, SHUT_WR);
    char rest[512];
    for (ssize_t n; open && (n = ::recv(c, rest, sizeof rest, 0)) > 0;) received_.append(rest, static_cast<std::size_t>(n));
    ::close(c);
  }
  listener listener_;
  std::vector<step> steps_;
  std::string received_;
  std::thread thread_;
};

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  // Each value is cut to one byte, so values 0 to 255 fit.
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// SOCKS version 5, one method offered: 0, no authentication.
const std::string greeting = bytes({5, 1, 0});
// Two methods offered: 0 and 2, user and password.
const std::string greeting_with_password = bytes({5, 2, 0, 2});
const std::string request_ipv4_22 = bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 22});
const std::string reply_ok = bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x12, 0x34});

struct scripted_case {
  std::string name;
  std::optional<socks5_credentials> credentials;
  std::string destination;
  std::vector<scripted_proxy::step> steps;
  std::string cause;     // empty: success
  std::string received;  // what the proxy got
};

TEST(Socks5Scripted, Answers) {
  const std::string name_255(255, 'n');
  const std::string auth = bytes({1, 5}) + "alice" + bytes({6}) + "secret";
  const socks5_credentials alice{"alice", "secret"};
  // Each step reads exactly what the client sends next: 3 or 4 for the greeting, 10 for an IPv4
  // request, 22 (4+16+2) for IPv6, 18 (4+1+11+2) for "example.com", where port 2222 is 0x08ae, and
  // 14 (2+5+1+6) for alice's login.
  std::vector<scripted_case> cases = {
      {"success ipv4", {}, "127.0.0.1:22", {{3, bytes({5, 0})}, {10, reply_ok}}, "", greeting + request_ipv4_22},
      {"ipv4 in ipv6 form", {}, "[::ffff:127.0.0.1]:22", {{3, bytes({5, 0})}, {10, reply_ok}}, "",
       greeting + request_ipv4_22},
      {"ipv6", {}, "[::1]:443", {{3, bytes({5, 0})}, {22, reply_ok}}, "",
       greeting + bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xbb})},
      {"name", {}, "example.com:2222", {{3, bytes({5, 0})}, {18, reply_ok}}, "",
       greeting + bytes({5, 1, 0, 3, 11}) + "example.com" + bytes({0x08, 0xae})},
      {"bound ipv6", {}, "127.0.0.1:22", {{3, bytes({5, 0})}, {10, bytes({5, 0, 0, 4}) + std::string(18, '\1')}}, "",
       greeting + request_ipv4_22},
      {"bound name of 255", {}, "127.0.0.1:22",
       {{3, bytes({5, 0})}, {10, bytes({5, 0, 0, 3, 255}) + name_255 + bytes({0, 1})}}, "", greeting + request_ipv4_22},
      {"password", alice, "127.0.0.1:22", {{4, bytes({5, 2})}, {14, bytes({1, 0})}, {10, reply_ok}}, "",
       greeting_with_password + auth + request_ipv4_22},
      {"method none with credentials", alice, "127.0.0.1:22", {{4, bytes({5, 0})}, {10, reply_ok}}, "",
       greeting_with_password + request_ipv4_22},
      {"method 2 without credentials goes on", {}, "127.0.0.1:22", {{3, bytes({5, 2})}, {10, reply_ok}}, "",
       greeting + request_ipv4_22},
      {"bad greeting version", {}, "127.0.0.1:22", {{3, bytes({4, 0})}}, "unexpected protocol version 4", greeting},
      {"method 255", {}, "127.0.0.1:22", {{3, bytes({5, 255})}}, "no acceptable authentication methods", greeting},
      {"method 255 with credentials", alice, "127.0.0.1:22", {{4, bytes({5, 255})}},
       "no acceptable authentication methods", greeting_with_password},
      {"unsupported method", alice, "127.0.0.1:22", {{4, bytes({5, 1})}}, "unsupported authentication method 1",
       greeting_with_password},
      {"empty password sends nothing", socks5_credentials{"alice", ""}, "127.0.0.1:22", {{4, bytes({5, 2})}},
       "invalid username/password", greeting_with_password},
      {"user too long sends nothing", socks5_credentials{std::string(256, 'u'), "p"}, "127.0.0.1:22",
       {{4, bytes({5, 2})}}, "invalid username/password", greeting_with_password},
      {"password version", alice, "127.0.0.1:22", {{4, bytes({5, 2})}, {14, bytes({2, 0})}},
       "invalid username/password version", greeting_with_password + auth},
      {"password refused", alice, "127.0.0.1:22", {{4, bytes({5, 2})}, {14, bytes({1, 1})}},
       "username/password authentication failed", greeting_with_password + auth},
      {"bad reply version", {}, "127.0.0.1:22", {{3, bytes({5, 0})}, {10, bytes({4, 0, 0, 1})}},
       "unexpected protocol version 4", greeting + request_ipv4_22},
      {"reserved byte", {}, "127.0.0.1:22", {{3, bytes({5, 0})}, {10, bytes({5, 0, 1, 1, 0, 0, 0, 0, 0, 0})}},
       "non-zero reserved field", greeting + request_ipv4_22},
      {"address type", {}, "127.0.0.1:22", {{3, bytes({5, 0})}, {10, bytes({5, 0, 0, 2})}},
       "unknown address type 2", greeting + request_ipv4_22},
      {"end after greeting", {}, "127.0.0.1:22", {{3, ""}}, "EOF", greeting},
      {"short greeting answer", {}, "127.0.0.1:22", {{3, bytes({5})}}, "unexpected EOF", greeting},
      {"short bound address", {}, "127.0.0.1:22", {{3, bytes({5, 0})}, {10, bytes({5, 0, 0, 1, 1, 2})}},
       "unexpected EOF", greeting + request_ipv4_22},
      {"name too long", {}, std::string(256, 'h') + ":22", {{3, bytes({5, 0})}}, "FQDN too long", greeting},
      {"port zero sends nothing", {}, "example.com:0", {{0, ""}}, "port number out of range 0", ""},
      {"port too large", {}, "example.com:65536", {{0, ""}}, "port number out of range 65536", ""},
      {"port not a number", {}, "example.com:ssh", {{0, ""}}, "strconv.Atoi: parsing \"ssh\": invalid syntax", ""},
  };
  // Indexed by the reply status; codes 1 to 8 have names, and 9 is beyond them.
  const std::string reasons[] = {"",
                                 "general SOCKS server failure",
                                 "connection not allowed by ruleset",
                                 "network unreachable",
                                 "host unreachable",
                                 "connection refused",
                                 "TTL expired",
                                 "command not supported",
                                 "address type not supported",
                                 "unknown code: 9"};
  for (int status = 1; status <= 9; ++status) {
    cases.push_back({"status " + std::to_string(status), {}, "127.0.0.1:22",
                     {{3, bytes({5, 0})}, {10, bytes({5, status, 0, 1, 0, 0, 0, 0, 0, 0})}},
                     "unknown error " + reasons[status], greeting + request_ipv4_22});
  }
  for (const auto& c : cases) {
    scripted_proxy proxy(c.steps);
    // Port errors arise before the proxy is contacted: the steps read nothing and the proxy
    // receives no bytes.
    auto connection = socks5_connect(socks5_proxy{proxy.address(), c.credentials}, c.destination);
    if (c.cause.empty()) {
      ASSERT_TRUE(connection) << c.name << ": " << connection.error().message();
      EXPECT_TRUE((*connection)->close());
    } else {
      ASSERT_FALSE(connection) << c.name;
      // Port failures carry no "proxy->destination" part in their text.
      const bool splits = c.cause.find("port number") == std::string::npos && c.cause.find("strconv") == std::string::npos;
      const std::string path = splits ? " " + proxy.address() + "->" + c.destination : "";
      EXPECT_EQ(connection.error().message(), "socks connect tcp" + path + ": " + c.cause) << c.name;
    }
    // received joins the proxy thread, so each case has ended before the next proxy starts.
    EXPECT_EQ(proxy.received(), c.received) << c.name;
  }
}

// A proxy that takes the connection and never answers, and one that stops
// after its greeting's answer: each wait for an answer is part of connecting
// and bounded by the connect limit, not the (longer) stall limit.
TEST(Socks5Limits, SilentProxyEndsAtTheConnectLimit) {
  using namespace std::chrono_literals;
  // If a wait for an answer used the stall limit, this test would take five minutes.
  const platform::wait_limits limits{.connect = 1s, .stall = 5min};
  listener silent;  // the kernel completes the connection; nobody accepts it
  const std::string address = "127.0.0.1:" + std::to_string(silent.port());
  // The greeting is sent into the completed connection and nothing comes back, so the read gives
  // up after the one-second connect limit.
  auto connection = socks5_connect(socks5_proxy{address, std::nullopt}, "127.0.0.1:22", limits);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message(), "socks connect tcp " + address + "->127.0.0.1:22: read tcp " + address +
                                              ": stalled, no data received for 1 second");
  // Answers the greeting, takes the request without replying, then waits for one more byte,
  // holding the connection open so the client sees silence rather than an end.
  scripted_proxy halting({{3, bytes({5, 0})}, {10, ""}, {1, ""}});
  auto halted = socks5_connect(socks5_proxy{halting.address(), std::nullopt}, "127.0.0.1:22", limits);
  ASSERT_FALSE(halted);
  EXPECT_EQ(halted.error().message(), "socks connect tcp " + halting.address() + "->127.0.0.1:22: read tcp " +
                                          halting.address() + ": stalled, no data received for 1 second");
}

// Once the proxy has connected, the destination's silence is a stall of the
// stall limit.
TEST(Socks5Limits, SilentDestinationStallsAtTheStallLimit) {
  using namespace std::chrono_literals;
  // After the success reply, the one-byte step holds the connection open without sending, so the
  // client's first read can only stall.
  scripted_proxy connecting({{3, bytes({5, 0})}, {10, reply_ok}, {1, ""}});
  auto connection = socks5_connect(socks5_proxy{connecting.address(), std::nullopt}, "127.0.0.1:22",
                                   platform::wait_limits{.connect = 30s, .stall = 1s});
  ASSERT_TRUE(connection) << connection.error().message();
  char byte = 0;
  auto read = (*connection)->read(std::span(&byte, 1));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "read tcp " + connecting.address() + ": stalled, no data received for 1 second");
}

// A listener whose queue is full and that never accepts leaves further
// attempts unanswered: direct and through the proxy, the attempt ends at the
// connect limit.
TEST(Socks5Limits, UnansweredAttemptsEndAtTheConnectLimit) {
  using namespace std::chrono_literals;
  listener full;
  // A queue of 0 fills after few connections; attempts made after that get no answer.
  ASSERT_EQ(::listen(full.socket(), 0), 0);
  const std::string address = "127.0.0.1:" + std::to_string(full.port());
  const platform::wait_limits short_limits{.connect = 500ms, .stall = 1s};
  std::vector<std::unique_ptr<platform::tcp_connection>> queued;
  std::optional<error> direct;
  // Successful connections are kept in queued so they go on filling the queue until an attempt
  // fails.
  for (int i = 0; i < 8 && !direct; ++i) {
    auto connection = proxy_dial(proxy_choice{}, address, short_limits);
    if (connection) {
      queued.push_back(std::move(*connection));
    } else {
      direct = connection.error();
    }
  }
  // If all eight were answered, the queue never filled and the timeout was not reached.
  ASSERT_TRUE(direct) << "every attempt was answered";
  EXPECT_EQ(direct->message(), "dial tcp " + address + ": Connection timed out");
  const proxy_choice through = proxy_choice::from("socks5://" + address, "");
  // The proxy is the full listener itself, so reaching it times out in the same way, wrapped in
  // the socks text.
  auto proxied = proxy_dial(through, "example.com:22", short_limits);
  ASSERT_FALSE(proxied);
  EXPECT_EQ(proxied.error().message(),
            "socks connect tcp " + address + "->example.com:22: dial tcp " + address + ": Connection timed out");
}

}  // namespace
}  // namespace pull::ssh
