// The check of the server's host key, run during every key exchange after
// the key's signature of the exchange hash has been verified. It gets the
// address dialled ("host:port"), the address of the peer actually reached,
// and the host key's wire form; a failure ends the handshake with its text.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace pull::ssh {

using host_key_check =
    std::function<status(std::string_view dial_address, std::string_view remote_address, std::string_view host_key_blob)>;

// Refuses every key as unknown: no host key is ever taken unchecked.
status refuse_every_host_key(std::string_view dial_address, std::string_view remote_address,
                             std::string_view host_key_blob);

}  // namespace pull::ssh
