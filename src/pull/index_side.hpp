// The index as a comparison side.
#pragma once

#include <memory>

#include "pull/comparison_side.hpp"
#include "repository/index_file.hpp"

namespace pull {

// The index entries' names split at "/": leading parts are directories, the
// whole name a leaf keyed by the entry's hash and mode. Of several entries
// of one name, and of entries that would make one name both a leaf and a
// directory, the first in file order counts.
std::unique_ptr<comparison_side> make_index_side(const index_record& index);

}  // namespace pull
