// The fault texts that more than one file of the pull module gives, each
// made in one place.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/format.hpp"

namespace pull {

// A blob the commit needs that the store does not hold.
inline error file_not_found() { return error("file not found"); }

// A submodule that ".gitmodules" does not name.
inline error submodule_not_found() { return error("submodule not found"); }

// A path to write whose leading part on disk is a symbolic link.
inline error beyond_symbolic_link(std::string_view path) {
  return error(format("path %q is beyond a symbolic link", {path}));
}

}  // namespace pull
