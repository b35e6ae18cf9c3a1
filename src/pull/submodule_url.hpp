// The URL of a submodule's remote "origin".
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// The module URL as written when its path is absolute. Otherwise its path is
// joined to the path of a superproject remote's first URL and cleaned, and
// the result given in a URL's standard text form. The remote is "origin"
// when it has a URL, else the first remote by name that has one; without
// any, the module URL's own path is cleaned. A URL that does not parse fails
// with "parse %q: <reason>", its password masked.
result<std::string> module_url(std::string_view url, const rooted_file_space& superproject_files);

}  // namespace pull
