// The conversions between Git file modes and the system's kinds and
// permissions.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "platform/file_system.hpp"

namespace pull {

// The Git mode of a file as the system reports it (links not followed);
// "no equivalent git mode for %s" for kinds without one.
result<std::uint32_t> git_mode_from_os(const platform::file_status& status);

struct os_mode {
  platform::file_kind kind;
  std::uint32_t permissions;
};
// How a Git mode is created on disk; "malformed mode (%s)" for an unknown one.
result<os_mode> os_mode_from_git(std::uint32_t mode);

}  // namespace pull
