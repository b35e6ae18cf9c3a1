/*
 * Turns a known-hosts database into the handshake's host-key callback by reading the key blob as
 * bytes. It also supplies the signature check that certificates need, which parses the signer key
 * and the signature from their wire forms and hands them to verify_signature.
 */
#include "remote/ssh/host_key_check.hpp"

#include <memory>
#include <string>

#include "remote/ssh/public_key.hpp"
#include "remote/ssh/signature_check.hpp"

namespace pull::ssh {

namespace {

std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

host_key_check known_hosts_host_key_check(known_hosts_database database) {
  // Held shared and const, so every copy of the returned std::function uses one database without
  // copying it.
  auto known = std::make_shared<const known_hosts_database>(std::move(database));
  return [known](std::string_view dial_address, std::string_view remote_address,
                 std::string_view host_key_blob) -> status {
    const std::span<const std::byte> key(reinterpret_cast<const std::byte*>(host_key_blob.data()),
                                         host_key_blob.size());
    return known_hosts_check(*known, dial_address, remote_address, key, verify_wire_signature);
  };
}

status verify_wire_signature(std::span<const std::byte> signer_key_blob, std::span<const std::byte> signed_data,
                             std::span<const std::byte> signature_blob) {
  // Either parse failure returns its error before any verification runs.
  TRY_ASSIGN(const public_key signer, parse_public_key(as_text(signer_key_blob)));
  TRY_ASSIGN(const signature sig, parse_signature(as_text(signature_blob)));
  return verify_signature(signer, as_text(signed_data), sig);
}

}  // namespace pull::ssh
