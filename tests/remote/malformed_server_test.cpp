// The daemon transport's session against answers no real server gives, from
// a scripted server on 127.0.0.1: what the session reports, the request line
// it sends and what it sends after the answer.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "remote/codec_streams.hpp"
#include "remote/daemon_transport.hpp"
#include "remote/endpoint.hpp"
#include "remote/upload_pack_session.hpp"
#include "support/git_daemon.hpp"

namespace pull::testing {
namespace {

const std::string hash(40, 'a');
const std::string nul(1, '\0');

struct malformed_case {
  const char* name;
  std::string reply;
  std::string failure;
  // What the server receives after its answer: the lone flush-pkt that says
  // nothing is wanted, except when the answer held no byte at all.
  std::string afterwards = flush_pkt;
  bool waits_for_error_line = false;  // the whole wait of a silent remote
};

void PrintTo(const malformed_case& c, std::ostream* out) { *out << c.name; }

// The wait for a silent remote's error line, shorter than the transport's own.
constexpr std::chrono::milliseconds error_line_wait = std::chrono::seconds(2);

class MalformedServer : public ::testing::TestWithParam<malformed_case> {};

TEST_P(MalformedServer, ReportsTheAnswerAndEndsTheExchange) {
  const malformed_case& c = GetParam();
  scripted_server server(c.reply);
  const std::string port = std::to_string(server.port());

  const auto started = std::chrono::steady_clock::now();
  auto remote = parse_endpoint("git://127.0.0.1:" + port + "/repo");
  ASSERT_TRUE(remote) << remote.error().message();
  daemon_transport transport(platform::wait_limits{.error_line = error_line_wait});
  auto session = transport.make_session(*remote);
  ASSERT_TRUE(session) << session.error().message();
  auto advertised = (*session)->get_advertised_references();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(advertised);
  EXPECT_EQ(advertised.error().message(), c.failure);
  EXPECT_EQ(waited >= error_line_wait, c.waits_for_error_line);
  EXPECT_TRUE((*session)->close_session());

  const scripted_server::exchange e = server.next_exchange();
  // Not the default port 9418: the host is followed by the port.
  EXPECT_EQ(e.first_line, "git-upload-pack /repo" + nul + "host=127.0.0.1:" + port + nul);
  EXPECT_EQ(e.afterwards, c.afterwards);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MalformedServer,
    ::testing::Values(malformed_case{"UpperCaseLengthDigit", "000Ahello", "invalid pkt-len found"},
                      malformed_case{"EndInsideTheLength", "00", "invalid pkt-len found"},
                      malformed_case{"FirstLineTooShortForAHash", pkt("abcd\n"),
                                     "pkt-line 1: cannot read hash, pkt-line too short (abcd)"},
                      malformed_case{"NoNulAfterTheName", pkt(hash + " HEAD\n"), "pkt-line 1: NULL not found (HEAD)"},
                      malformed_case{"EndBeforeTheClosingFlush", pkt(hash + " HEAD" + nul + "agent=x\n"),
                                     "pkt-line 2: EOF (agent=x)"},
                      malformed_case{"OnlyAFlush", flush_pkt, "remote repository is empty"},
                      malformed_case{"AccessDenied", pkt("ERR access denied or repository not exported: /repo"),
                                     "repository not found"},
                      malformed_case{"NoSuchRepository", pkt("ERR no such repository: /repo\n"),
                                     "repository not found"},
                      malformed_case{"ClosesWithoutAByte", "", "timeout exceeded", "", true}),
    [](const ::testing::TestParamInfo<malformed_case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pull::testing
