// The HTTP client against a scripted server on 127.0.0.1: streamed and
// gzip-decoded bodies, the headers it sends, and the failures of a silent,
// truncated, undecodable or endless answer.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "remote/http/http_client.hpp"
#include "platform/tcp_connection.hpp"
#include "support/http_servers.hpp"
#include "support/local_socket.hpp"

namespace pull {
namespace {

using testing::http_reply;
using testing::recorded_request;
using testing::scripted_http_server;
using testing::scripted_reply;

// A short stall limit, so that a silent server ends a test quickly.
constexpr platform::wait_limits quick{.http_stall = std::chrono::seconds(2)};

const std::string gzip_hello("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xaf\xca\x2c\x00\x00\x4a\x9b\xb1\x5c\x0b\x00\x00\x00", 31);

result<std::string> read_all(byte_reader& body) {
  std::string out;
  std::array<char, 7000> buffer;
  for (;;) {
    TRY_ASSIGN(std::size_t n, body.read(buffer));
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

http_request get(const std::string& url) { return {.method = "GET", .url = url, .headers = {{"Accept", "*/*"}}, .body = {}}; }

TEST(HttpClient, StreamsALargeBodyAndSendsTheGivenHeaders) {
  std::string big(20 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
  const scripted_reply reply = http_reply(200, {{"X-Kind", "big"}}, big);
  scripted_http_server server([&](const recorded_request&, int) { return reply; });
  auto client = make_http_client();
  http_request request{.method = "POST", .url = server.url("/a/b?x=1"), .headers = {{"User-Agent", "git/1.0"}, {"Content-Type", "t/x"}}, .body = "payload"};
  auto response = client->send(request, std::nullopt);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(find_header(response->headers, "x-kind"), "big");
  auto body = read_all(*response->body);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_TRUE(*body == big);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/a/b?x=1");
  EXPECT_EQ(requests[0].body, "payload");
  EXPECT_EQ(requests[0].header("User-Agent"), "git/1.0");
  EXPECT_EQ(requests[0].header("Content-Type"), "t/x");
  EXPECT_EQ(requests[0].header("Content-Length"), "7");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
  EXPECT_FALSE(requests[0].header("Expect"));
  EXPECT_FALSE(requests[0].header("Cookie"));
}

TEST(HttpClient, DecodesGzipAndSendsNoUserInformation) {
  scripted_http_server server([&](const recorded_request&, int) {
    return http_reply(200, {{"Content-Encoding", "gzip"}}, gzip_hello);
  });
  auto client = make_http_client();
  auto response = client->send(get("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/r"), std::nullopt);
  ASSERT_TRUE(response) << response.error().message();
  auto body = read_all(*response->body);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "hello, gzip");
  EXPECT_FALSE(server.requests().at(0).header("Authorization"));
}

TEST(HttpClient, FailsOnBrokenAnswers) {
  struct broken {
    std::string name;
    std::string reply;
    std::string text_part;
  };
  std::string endless = "HTTP/1.1 200 OK\r\n";
  while (endless.size() < (3 << 20)) endless += "X-Endless: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  const std::vector<broken> cases{
      {"truncated", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "transfer closed"},
      {"bad gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\nnot gzipped!", ""},
      {"endless header", endless, "headers"},
  };
  for (const broken& c : cases) {
    scripted_http_server server([&](const recorded_request&, int) { return scripted_reply{c.reply, false}; });
    auto client = make_http_client();
    auto response = client->send(get(server.url("/")), std::nullopt);
    error failure("");
    if (response) {
      auto body = read_all(*response->body);
      ASSERT_FALSE(body) << c.name;
      failure = body.error();
    } else {
      failure = response.error();
    }
    EXPECT_NE(failure.message().find(c.text_part), std::string::npos) << c.name << ": " << failure.message();
  }
}

TEST(HttpClient, GivesUpOnASilentServer) {
  scripted_http_server silent([](const recorded_request&, int) { return scripted_reply{"", true}; });
  auto client = make_http_client(quick);
  auto response = client->send(get(silent.url("/")), std::nullopt);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "no data from the server for 2 seconds");

  // Headers, part of the body, then nothing.
  scripted_http_server stalls([](const recorded_request&, int) {
    return scripted_reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", true};
  });
  response = client->send(get(stalls.url("/")), std::nullopt);
  ASSERT_TRUE(response) << response.error().message();
  auto body = read_all(*response->body);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message(), "no data from the server for 2 seconds");
}

// A server that takes the connection and never answers the TLS handshake:
// the handshake gives up after its 10 seconds, well before the 30 of the
// connection.
TEST(HttpClient, GivesUpOnATlsHandshakeAfterTenSeconds) {
  scripted_http_server silent([](const recorded_request&, int) { return scripted_reply{"", true}; });
  auto client = make_http_client();
  const auto started = std::chrono::steady_clock::now();
  auto response = client->send(get("https://127.0.0.1:" + std::to_string(silent.port()) + "/"), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "TLS handshake timeout");
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(20));
}

// A listener whose queue is full leaves further attempts unanswered: the
// connection attempt ends at its own limit.
TEST(HttpClient, GivesUpOnAnUnansweredConnection) {
  testing::local_socket listener(false);
  ASSERT_EQ(::listen(listener.socket(), 0), 0);
  // Connections that fill the queue, never accepted.
  const platform::wait_limits short_limits{.connect = std::chrono::milliseconds(500)};
  std::vector<std::unique_ptr<platform::tcp_connection>> queued;
  for (int i = 0; i < 8; ++i) {
    auto connection = platform::tcp_connection::connect("127.0.0.1", listener.port(), short_limits);
    if (!connection) break;
    queued.push_back(std::move(*connection));
  }
  platform::wait_limits limits = quick;
  limits.connect = std::chrono::seconds(1);
  auto client = make_http_client(limits);
  const auto started = std::chrono::steady_clock::now();
  auto response = client->send(get("http://127.0.0.1:" + std::to_string(listener.port()) + "/"), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "TCP connect timeout");
  EXPECT_LT(waited, std::chrono::seconds(2));
}

}  // namespace
}  // namespace pull
