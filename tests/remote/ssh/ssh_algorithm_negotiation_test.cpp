// The choice of algorithms from the two offers, and the guessed-packet rule.
#include <gtest/gtest.h>

#include "remote/ssh/algorithm_negotiation.hpp"
#include "remote/ssh/ssh_transport.hpp"

namespace pull::ssh {
namespace {

// For each list, agree takes the first name in the client's order that the server also names,
// whatever order the server uses. The server lists nistp384 first, yet nistp256 is chosen. Lists
// the server leaves unchanged give the client's first name.
TEST(ssh_algorithm_negotiation, TakesTheClientsFirstThatTheServerNames) {
  kex_offer server = client_offer();
  server.kex = {"diffie-hellman-group14-sha1", "ecdh-sha2-nistp384", "ecdh-sha2-nistp256"};
  server.host_key = {"ssh-ed25519", "rsa-sha2-256"};
  server.cipher_server_to_client = {"aes256-ctr", "chacha20-poly1305@openssh.com"};
  server.mac_client_to_server = {"hmac-sha1-96", "hmac-sha1"};
  auto agreed = agree(client_offer(), server);
  ASSERT_TRUE(agreed);
  EXPECT_EQ(agreed->kex, "ecdh-sha2-nistp256");
  EXPECT_EQ(agreed->host_key, "rsa-sha2-256");
  EXPECT_EQ(agreed->cipher_client_to_server, "aes128-gcm@openssh.com");
  EXPECT_EQ(agreed->cipher_server_to_client, "chacha20-poly1305@openssh.com");
  EXPECT_EQ(agreed->mac_client_to_server, "hmac-sha1");
  EXPECT_EQ(agreed->mac_server_to_client, "hmac-sha2-256-etm@openssh.com");
}

// The error names the list that failed and quotes both offers in order.
TEST(ssh_algorithm_negotiation, NamesTheListWithNothingInCommon) {
  kex_offer server = client_offer();
  server.compression_server_to_client = {"zlib@openssh.com", "zlib"};
  auto agreed = agree(client_offer(), server);
  ASSERT_FALSE(agreed);
  EXPECT_EQ(agreed.error().message(),
            "ssh: no common algorithm for server to client compression; client offered: [none], server offered: "
            "[zlib@openssh.com zlib]");
}

TEST(ssh_algorithm_negotiation, DropsOnlyAWrongGuess) {
  kex_offer server = client_offer();
  EXPECT_FALSE(server_guess_is_wrong(client_offer(), server));
  server.first_kex_packet_follows = true;
  EXPECT_FALSE(server_guess_is_wrong(client_offer(), server));
  server.kex = {"ecdh-sha2-nistp256", "curve25519-sha256@libssh.org"};
  EXPECT_TRUE(server_guess_is_wrong(client_offer(), server));
  server = client_offer();
  server.first_kex_packet_follows = true;
  // Here kex matches, so only the first host-key name differs.
  server.host_key = {"ssh-ed25519"};
  EXPECT_TRUE(server_guess_is_wrong(client_offer(), server));
}

TEST(ssh_algorithm_negotiation, OfferRoundTrips) {
  auto decoded = decode_kexinit(encode_kexinit(client_offer()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->kex, client_offer().kex);
  // All 16 host-key names survive the round trip.
  EXPECT_EQ(decoded->host_key.size(), 16u);
  EXPECT_EQ(decoded->host_key, client_offer().host_key);
  EXPECT_EQ(decoded->mac_server_to_client, client_offer().mac_server_to_client);
  EXPECT_FALSE(decoded->first_kex_packet_follows);
}

// The first KEXINIT asks for extension information and strict key exchange
// after the methods; a server that names only the markers shares no method.
TEST(ssh_algorithm_negotiation, MarkersFollowTheMethodsAndAreNeverChosen) {
  // client_kexinit_offer is client_offer with the two markers added at the end of kex.
  std::vector<std::string> expected = client_offer().kex;
  expected.insert(expected.end(), {"ext-info-c", "kex-strict-c-v00@openssh.com"});
  EXPECT_EQ(client_kexinit_offer().kex, expected);
  EXPECT_EQ(client_kexinit_offer().host_key, client_offer().host_key);
  kex_offer server = client_offer();
  server.kex = {"ext-info-c", "kex-strict-c-v00@openssh.com", "kex-strict-s-v00@openssh.com"};
  // Only the server marker "-s-" makes offers_strict_kex true, so the client offer with its "-c-"
  // marker gives false.
  EXPECT_TRUE(offers_strict_kex(server));
  EXPECT_FALSE(offers_strict_kex(client_kexinit_offer()));
  // A server offering only markers shares no kex method with client_offer, which carries no
  // markers. The error quotes the client's list from its first name.
  auto agreed = agree(client_offer(), server);
  ASSERT_FALSE(agreed);
  EXPECT_TRUE(agreed.error().message().starts_with("ssh: no common algorithm for key exchange; client offered: "
                                                   "[curve25519-sha256@libssh.org ecdh-sha2-nistp256"))
      << agreed.error().message();
}

// Empty names, which a server's list may hold (",x" or "x,,y"), keep their
// places when a list is written again; only an empty list is written empty.
TEST(ssh_algorithm_negotiation, EmptyNamesInAListRoundTrip) {
  // Covers a leading, doubled and trailing empty name, a list of two empty names, and the empty
  // list.
  const std::vector<std::vector<std::string>> lists{{"", "x"}, {"", ""}, {"x", "", "y"}, {"x", ""}, {}};
  for (const auto& list : lists) {
    kex_offer offer = client_offer();
    offer.kex = list;
    auto decoded = decode_kexinit(encode_kexinit(offer));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kex, list) << list.size();
  }
}

// The user given in the endpoint wins. Without one, a non-empty account name is still returned.
TEST(ssh_user_name, UrlUserComesFirst) {
  EXPECT_EQ(*ssh_user_name(endpoint{.protocol = "ssh", .user = "git", .host = "h"}), "git");
  auto account = ssh_user_name(endpoint{.protocol = "ssh", .host = "h"});
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->empty());
}

}  // namespace
}  // namespace pull::ssh
