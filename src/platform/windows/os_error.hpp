// The error value of a failed system call.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace pull::platform {

// "<operation> <path>: <reason>", the reason in the system's words, with the
// identity that the Windows error code maps to.
error os_error(std::string_view operation, std::string_view path, std::uint32_t code);

}  // namespace pull::platform
