// The fault texts that more than one file of the repository module gives,
// each made in one place.
#pragma once

#include "base/error.hpp"

namespace pull {

// A path that names no entry: the last element of a tree path, or a path of
// the index.
inline error entry_not_found() { return error("entry not found"); }

}  // namespace pull
