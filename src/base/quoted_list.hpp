// Lists of paths in one text, in the form of Windows' "PATH" and of
// "SSH_KNOWN_HOSTS": entries separated by ";", where a ";" between double
// quotes belongs to its entry and the quotes themselves are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pull {

// The entries in order; an empty text is one empty entry, and so is the
// place before, between or after separators with nothing in it.
std::vector<std::string> split_quoted_list(std::string_view text);

}  // namespace pull
