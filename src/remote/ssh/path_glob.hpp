// File-name patterns over the file system: "*" any run of characters within
// one path element, "?" one character, "[...]" a class ("^" negating, "a-z"
// ranges), and outside Windows "\" quoting the next character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace pull::ssh {

// True when the name matches the pattern as a whole; a malformed pattern
// fails with "syntax error in pattern".
result<bool> match_path_element(std::string_view pattern, std::string_view name);

// The existing paths the pattern matches: a pattern without special
// characters gives itself when it exists, and each element with special
// characters is matched against its directory's names in ascending byte
// order. Directories that cannot be read add nothing.
result<std::vector<std::string>> glob_paths(std::string_view pattern);

}  // namespace pull::ssh
