// A direct TCP connection to "host:port", the host resolved by the system.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "platform/tcp_connection.hpp"
#include "platform/wait_limits.hpp"

namespace pull::ssh {

// Failures read "dial tcp: <why>" for an address that does not split or an
// unusable port, else the network layer's "dial tcp <address>: <reason>".
// The attempt and every later wait for a byte are bounded by the limits.
result<std::unique_ptr<platform::tcp_connection>> tcp_dial(std::string_view address,
                                                            const platform::wait_limits& limits = {});

}  // namespace pull::ssh
