// The choice of transport by an endpoint's protocol.
#include "remote/transport_registry.hpp"

#include <gtest/gtest.h>

#include "remote/upload_pack_session.hpp"

namespace pull {
namespace {

class fake_transport : public transport {
 public:
  result<std::unique_ptr<upload_pack_session>> make_session(const endpoint&) override {
    return fail("no session");
  }
};

TEST(TransportRegistry, UnregisteredProtocols) {
  const struct {
    const char* url;
    const char* failure;
  } cases[] = {
      {"http://server/repo", R"(malformed client for scheme "http", client is defined as nil)"},
      {"HTTPS://server/repo", R"(malformed client for scheme "https", client is defined as nil)"},
      {"ssh://git@server/repo", R"(malformed client for scheme "ssh", client is defined as nil)"},
      {"git@server:team/repo.git", R"(malformed client for scheme "ssh", client is defined as nil)"},
      {"git://server/repo", R"(malformed client for scheme "git", client is defined as nil)"},
      {"file:///srv/repo", R"(malformed client for scheme "file", client is defined as nil)"},
      {"/srv/repo", R"(malformed client for scheme "file", client is defined as nil)"},
      {"ftp://server/repo", R"(unsupported scheme "ftp")"},
      {"git+ssh://server/repo", R"(unsupported scheme "git+ssh")"},
  };
  for (const auto& c : cases) {
    const auto remote = parse_endpoint(c.url);
    ASSERT_TRUE(remote) << c.url;
    const auto chosen = choose_transport(*remote);
    ASSERT_FALSE(chosen) << c.url;
    EXPECT_EQ(chosen.error().message(), c.failure) << c.url;
  }
  // Looked up by exact text.
  EXPECT_EQ(choose_transport({.protocol = "SSH"}).error().message(), R"(unsupported scheme "SSH")");
  EXPECT_EQ(choose_transport({}).error().message(), R"(unsupported scheme "")");
}

TEST(TransportRegistry, RegisteredTransportIsChosenForItsProtocolOnly) {
  fake_transport daemon;
  fake_transport other;
  register_transport("git", &daemon);
  register_transport("other", &other);
  EXPECT_EQ(choose_transport({.protocol = "git"}), &daemon);
  EXPECT_EQ(choose_transport({.protocol = "other"}), &other);
  EXPECT_FALSE(choose_transport({.protocol = "ssh"}));
  register_transport("git", nullptr);
  register_transport("other", nullptr);
  EXPECT_EQ(choose_transport({.protocol = "git"}).error().message(),
            R"(malformed client for scheme "git", client is defined as nil)");
}

}  // namespace
}  // namespace pull
