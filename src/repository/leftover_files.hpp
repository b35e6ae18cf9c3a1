// What a run that was killed leaves in a repository directory, and its
// removal by the next run.
#pragma once

#include "base/error.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// Removes the temporary files that runs of this tool make and a kill can
// leave: those of a received pack in "objects/pack"
// (is_temporary_pack_file), and the new content of a replaced file
// (is_replacement_name) at the top of the repository directory and below
// "refs". To be called only under the run lock, which no other run then
// holds: no file that a live run is writing matches.
status remove_leftover_files(const rooted_file_space& repository_files);

}  // namespace pull
