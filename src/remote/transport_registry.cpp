/*
 * Keeps the protocol-to-transport table in a function-local static map. Five protocol names are
 * seeded with null, so a known protocol with no transport registered fails differently from an
 * unknown one.
 */
#include "remote/transport_registry.hpp"

#include <map>

#include "base/format.hpp"

namespace pull {

namespace {

std::map<std::string, transport*, std::less<>>& registry() {
  // std::less<> lets find look up the endpoint's protocol without first building a std::string
  // key.
  static std::map<std::string, transport*, std::less<>> transports{
      {"http", nullptr}, {"https", nullptr}, {"ssh", nullptr}, {"git", nullptr}, {"file", nullptr}};
  return transports;
}

}  // namespace

transport::~transport() = default;

// Replaces any earlier entry. Registering nullptr makes the protocol fail with the "nil" message.
void register_transport(std::string protocol, transport* chosen) { registry()[std::move(protocol)] = chosen; }

result<transport*> choose_transport(const endpoint& remote) {
  const auto entry = registry().find(remote.protocol);
  // Example: "ftp" gives "unsupported scheme", while "ssh" before any registration gives the
  // "client is defined as nil" error.
  if (entry == registry().end()) return fail(format("unsupported scheme %q", {remote.protocol}));
  if (entry->second == nullptr) {
    return fail(format("malformed client for scheme %q, client is defined as nil", {remote.protocol}));
  }
  return entry->second;
}

}  // namespace pull
