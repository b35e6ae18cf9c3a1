// The working tree as a comparison side.
#pragma once

#include <memory>

#include "pull/comparison_side.hpp"
#include "pull/submodule_status.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// The working tree's directories, listed from disk when first needed,
// without entries named ".git"; a directory that has vanished has none.
// Every other entry is keyed when its directory is listed: a symbolic link
// by the blob of its target text, a file by the blob of its bytes, read
// through one fixed buffer, and by its Git mode. A path in the status table
// is a submodule leaf keyed by the table's hash and mode 160000.
std::unique_ptr<comparison_side> make_working_tree_side(const rooted_file_space& files,
                                                        const submodule_status_table& submodules);

}  // namespace pull
