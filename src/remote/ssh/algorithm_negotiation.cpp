/*
 * Builds and reads the KEXINIT message and picks the algorithms both sides accept. client_offer()
 * is built once; client_kexinit_offer() is a copy with the two marker names appended to its
 * key-exchange list. encode_kexinit() and decode_kexinit() walk the ten name lists in the same
 * wire order, and agree() then takes, list by list, the first client name that the server also
 * offers.
 */
#include "remote/ssh/algorithm_negotiation.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "remote/ssh/gcrypt_support.hpp"
#include "remote/ssh/messages.hpp"
#include "remote/ssh/wire.hpp"

namespace pull::ssh {

const kex_offer& client_offer() {
  // A function-local static, built on first use and then shared by every caller.
  static const kex_offer offer = [] {
    kex_offer o;
    o.kex = {"curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
             "diffie-hellman-group14-sha1"};
    o.host_key = {"rsa-sha2-512-cert-v01@openssh.com",
                  "rsa-sha2-256-cert-v01@openssh.com",
                  "ssh-rsa-cert-v01@openssh.com",
                  "ssh-dss-cert-v01@openssh.com",
                  "ecdsa-sha2-nistp256-cert-v01@openssh.com",
                  "ecdsa-sha2-nistp384-cert-v01@openssh.com",
                  "ecdsa-sha2-nistp521-cert-v01@openssh.com",
                  "ssh-ed25519-cert-v01@openssh.com",
                  "ecdsa-sha2-nistp256",
                  "ecdsa-sha2-nistp384",
                  "ecdsa-sha2-nistp521",
                  "rsa-sha2-512",
                  "rsa-sha2-256",
                  "ssh-rsa",
                  "ssh-dss",
                  "ssh-ed25519"};
    o.cipher_client_to_server = {"aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com", "aes128-ctr",
                                 "aes192-ctr", "aes256-ctr"};
    o.cipher_server_to_client = o.cipher_client_to_server;
    o.mac_client_to_server = {"hmac-sha2-256-etm@openssh.com", "hmac-sha2-256", "hmac-sha1", "hmac-sha1-96"};
    o.mac_server_to_client = o.mac_client_to_server;
    o.compression_client_to_server = {"none"};
    o.compression_server_to_client = {"none"};
    return o;
  }();
  return offer;
}

const kex_offer& client_kexinit_offer() {
  static const kex_offer offer = [] {
    // Copied, so client_offer() itself stays without the markers.
    kex_offer o = client_offer();
    o.kex.emplace_back(ext_info_client);
    o.kex.emplace_back(strict_kex_client);
    return o;
  }();
  return offer;
}

bool offers_strict_kex(const kex_offer& server) {
  return std::find(server.kex.begin(), server.kex.end(), strict_kex_server) != server.kex.end();
}

std::string encode_kexinit(const kex_offer& offer) {
  wire_writer out;
  // The cookie is 16 random bytes of nonce quality, fresh for each message.
  out.byte(msg::kexinit).raw(random_nonce_bytes(16));
  out.name_list(offer.kex).name_list(offer.host_key);
  out.name_list(offer.cipher_client_to_server).name_list(offer.cipher_server_to_client);
  out.name_list(offer.mac_client_to_server).name_list(offer.mac_server_to_client);
  out.name_list(offer.compression_client_to_server).name_list(offer.compression_server_to_client);
  // The two language lists are sent empty.
  out.name_list({}).name_list({});
  // The final uint32 is the reserved field, always 0.
  out.boolean(offer.first_kex_packet_follows).uint32(0);
  return out.take();
}

namespace {

error malformed_offer() { return malformed_message("key exchange offer"); }

}  // namespace

result<kex_offer> decode_kexinit(std::string_view payload) {
  wire_reader in(payload);
  auto number = in.byte();
  // The number must be KEXINIT and 16 cookie bytes must follow; the cookie is read and dropped.
  if (!number || *number != msg::kexinit || !in.raw(16)) return fail(malformed_offer());
  kex_offer offer;
  // Pointers in wire order let one loop fill the eight lists; reordering this array would put
  // fields into the wrong lists.
  std::vector<std::string>* lists[] = {&offer.kex,
                                       &offer.host_key,
                                       &offer.cipher_client_to_server,
                                       &offer.cipher_server_to_client,
                                       &offer.mac_client_to_server,
                                       &offer.mac_server_to_client,
                                       &offer.compression_client_to_server,
                                       &offer.compression_server_to_client};
  for (std::vector<std::string>* list : lists) {
    auto names = in.name_list();
    if (!names) return fail(malformed_offer());
    *list = std::move(*names);
  }
  // The language lists play no part.
  if (!in.name_list() || !in.name_list()) return fail(malformed_offer());
  auto follows = in.boolean();
  // The reserved uint32 must be present, whatever its value.
  if (!follows || !in.uint32()) return fail(malformed_offer());
  offer.first_kex_packet_follows = *follows;
  return offer;
}

namespace {

// The client's order decides: with client {a, b} and server {b, a} the result is a. On no match
// the message lists both offers.
result<std::string> common(std::string_view what, const std::vector<std::string>& client,
                           const std::vector<std::string>& server) {
  for (const std::string& name : client) {
    if (std::find(server.begin(), server.end(), name) != server.end()) return name;
  }
  return fail(format("ssh: no common algorithm for %s; client offered: %v, server offered: %v",
                     {what, client, server}));
}

}  // namespace

result<agreed_algorithms> agree(const kex_offer& client, const kex_offer& server) {
  agreed_algorithms a;
  TRY_ASSIGN(a.kex, common("key exchange", client.kex, server.kex));
  TRY_ASSIGN(a.host_key, common("host key", client.host_key, server.host_key));
  TRY_ASSIGN(a.cipher_client_to_server,
             common("client to server cipher", client.cipher_client_to_server, server.cipher_client_to_server));
  TRY_ASSIGN(a.cipher_server_to_client,
             common("server to client cipher", client.cipher_server_to_client, server.cipher_server_to_client));
  TRY_ASSIGN(a.mac_client_to_server,
             common("client to server MAC", client.mac_client_to_server, server.mac_client_to_server));
  TRY_ASSIGN(a.mac_server_to_client,
             common("server to client MAC", client.mac_server_to_client, server.mac_server_to_client));
  // Compression is only checked for a common name, not kept, since agreed_algorithms has no field
  // for it.
  TRY(common("client to server compression", client.compression_client_to_server,
             server.compression_client_to_server));
  TRY(common("server to client compression", client.compression_server_to_client,
             server.compression_server_to_client));
  return a;
}

bool server_guess_is_wrong(const kex_offer& client, const kex_offer& server) {
  if (!server.first_kex_packet_follows) return false;
  // An empty list counts as an empty name, so two empty lists compare equal and a single empty one
  // differs.
  const auto first = [](const std::vector<std::string>& list) { return list.empty() ? std::string() : list.front(); };
  // The guess counts as wrong when the first key-exchange name or the first host-key name differs
  // between the two offers.
  return first(server.kex) != first(client.kex) || first(server.host_key) != first(client.host_key);
}

}  // namespace pull::ssh
