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

// Names a key-exchange list carries after its methods, never chosen as one:
// the client's wish for the server's extension information (RFC 8308) and
// for strict key exchange (OpenSSH's answer to CVE-2023-48795), and the
// server's mark that it keeps strict key exchange.
inline constexpr std::string_view ext_info_client = "ext-info-c";
inline constexpr std::string_view strict_kex_client = "kex-strict-c-v00@openssh.com";
inline constexpr std::string_view strict_kex_server = "kex-strict-s-v00@openssh.com";

// The offer as the client's first KEXINIT carries it: client_offer(), its
// key-exchange list followed by "ext-info-c" and
// "kex-strict-c-v00@openssh.com" (which count in the first exchange only).
const kex_offer& client_kexinit_offer();
// Whether the server's offer marks strict key exchange.
bool offers_strict_kex(const kex_offer& server);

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
