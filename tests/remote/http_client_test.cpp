// The HTTP client against a scripted server on 127.0.0.1: streamed and
// gzip-decoded bodies, the headers it sends, and the failures of a silent,
// truncated, undecodable or endless answer.
#include <gtest/gtest.h>

#include <array>

#include "remote/http/http_client.hpp"
#include "support/http_servers.hpp"

namespace pull {
namespace {

using testing::http_reply;
using testing::recorded_request;
using testing::scripted_http_server;
using testing::scripted_reply;

// A short stall limit, so that a silent server ends a test quickly.
constexpr http_client_options quick{.stall_limit = std::chrono::seconds(2)};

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

}  // namespace
}  // namespace pull
