// The profile directory of the account the process runs as.
#pragma once

#include <optional>
#include <string>

namespace pull::platform {

// The directory the system records for the current account (its home
// directory on POSIX, its user profile on Windows), or nothing when the
// account cannot be looked up.
std::optional<std::string> account_profile_directory();

}  // namespace pull::platform
