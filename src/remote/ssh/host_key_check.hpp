// The check of the server's host key, run during every key exchange after
// the key's signature of the exchange hash has been verified. It gets the
// address dialled ("host:port"), the address of the peer actually reached,
// and the host key's wire form; a failure ends the handshake with its text.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "remote/ssh/known_hosts.hpp"

namespace pull::ssh {

using host_key_check =
    std::function<status(std::string_view dial_address, std::string_view remote_address, std::string_view host_key_blob)>;

// Trusts exactly the keys (and the certificates of the authorities) that the
// known hosts hold for the dialled host and port.
host_key_check known_hosts_host_key_check(known_hosts_database database);

// Checks a signature made by a key over data, the key and the signature in
// their wire forms: the check that host certificates need.
status verify_wire_signature(std::span<const std::byte> signer_key_blob, std::span<const std::byte> signed_data,
                             std::span<const std::byte> signature_blob);

}  // namespace pull::ssh
