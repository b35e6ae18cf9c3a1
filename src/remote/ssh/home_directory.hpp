// The user's home directory as the known-hosts default finds it.
#pragma once

#include <string>

#include "base/error.hpp"

namespace pull::ssh {

// "HOME" when not empty; else "USERPROFILE" when not empty; else
// "HOMEDRIVE" followed by "HOMEPATH" when neither is empty; else the
// failure "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank". A directory once
// found serves the rest of the process.
result<std::string> home_directory();

}  // namespace pull::ssh
