// Reading an open file through to its end, for the stores and the SSH
// client's files alike.
#pragma once

#include <string>

#include "base/error.hpp"
#include "platform/file_system.hpp"

namespace pull::platform {

// Everything from the current position to the end of the file.
result<std::string> read_to_end(file& f);

}  // namespace pull::platform
