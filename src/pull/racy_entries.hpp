// When the reset writes the index after the files it records.
//
// git takes an index entry whose file was modified in the second the index
// file itself was written in, or later, as possibly changed since ("racily
// clean") and reads the file again at its next command. A reset writes its
// files faster than git's own checkout, so more of them share the index's
// second. Waiting for the next second before the index is written makes git
// trust them; the reset waits only when the rest of the second is no longer
// than the time it spent writing files in that second, which is about what
// git's reading them again would cost. At worst it waits as long as the
// files took in that second, so never more than about half of one.
#pragma once

#include <chrono>

namespace pull {

using wall_clock = std::chrono::system_clock;

// How long to wait before writing the index of a reset that began writing
// files at `files_began`, at `now`; zero when not waiting.
wall_clock::duration wait_before_index_write(wall_clock::time_point files_began, wall_clock::time_point now);

}  // namespace pull
