// The key-exchange offer (RFC 4253 section 7.1): the client's lists, the
// server's, and the algorithms agreed from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace pull::ssh {

struct kex_offer {
  std::vector<std::string> kex;
  std::vector<std::string> host_key;
  std::vector<std::string> cipher_client_to_server;
  std::vector<std::string> cipher_server_to_client;
  std::vector<std::string> mac_client_to_server;
  std::vector<std::string> mac_server_to_client;
  std::vector<std::string> compression_client_to_server;
  std::vector<std::string> compression_server_to_client;
  bool first_kex_packet_follows = false;
};

struct agreed_algorithms {
  std::string kex;
  std::string host_key;
  std::string cipher_client_to_server;
  std::string cipher_server_to_client;
  std::string mac_client_to_server;
  std::string mac_server_to_client;
};

// What this client offers, in its order of preference.
const kex_offer& client_offer();

// The KEXINIT message of an offer, with a fresh random cookie.
std::string encode_kexinit(const kex_offer& offer);
// Reads a KEXINIT message, its message number included.
result<kex_offer> decode_kexinit(std::string_view payload);

// For each list, the first of the client's entries that the server names;
// "ssh: no common algorithm for %s; client offered: %v, server offered: %v"
// for a list with none.
result<agreed_algorithms> agree(const kex_offer& client, const kex_offer& server);

// Whether the server's announced guess is wrong, so that its next packet is
// to be dropped.
bool server_guess_is_wrong(const kex_offer& client, const kex_offer& server);

}  // namespace pull::ssh
