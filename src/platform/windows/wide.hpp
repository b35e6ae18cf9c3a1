// Conversion between the program's UTF-8 text and the system's UTF-16.
//
// The texts converted are paths, names, arguments and variables, all far
// shorter than the int lengths the system's conversion functions take.
#pragma once

#include <string>
#include <string_view>

namespace pull::platform {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace pull::platform
