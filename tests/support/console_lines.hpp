// The coloured lines the pull tool prints, as the tests expect them: ESC "["
// colour ";1m", the text, ESC "[0m" and a line feed.
#pragma once

#include <string>

namespace pull::testing {

// An error line.
inline std::string red(const std::string& text) { return "\x1b[31;1m" + text + "\x1b[0m\n"; }
// An info line.
inline std::string blue(const std::string& text) { return "\x1b[34;1m" + text + "\x1b[0m\n"; }
// A warning line (the usage line too).
inline std::string cyan(const std::string& text) { return "\x1b[36;1m" + text + "\x1b[0m\n"; }

}  // namespace pull::testing
