// Whole-file reading and the closing rule shared by the stores.
#pragma once

#include <string>

#include "base/error.hpp"
#include "platform/file_system.hpp"

namespace pull {

// Everything from the current position to the end of the file.
result<std::string> read_to_end(platform::file& f);

// Closes the file. The close's own failure is returned only when `outcome`
// (what the work on the file gave) succeeded; otherwise `outcome` is.
status close_after(platform::file& f, status outcome);

}  // namespace pull
