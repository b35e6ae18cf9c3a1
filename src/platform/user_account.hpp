// The operating system's current account.
#pragma once

#include <optional>
#include <string>

namespace pull::platform {

// The account's name: on Windows with its domain ("DOMAIN\name"), on POSIX
// as the user database gives it. Nothing when it cannot be looked up.
std::optional<std::string> account_name();

}  // namespace pull::platform
