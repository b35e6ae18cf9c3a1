// The error value of a failed system call.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace pull::platform {

// "<operation> <path>: <reason>", with the identity that errno maps to.
error os_error(std::string_view operation, std::string_view path, int error_number);

}  // namespace pull::platform
