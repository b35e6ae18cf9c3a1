// The stat data an index entry keeps of its file, as git records it, so
// that git trusts the entry without reading the file again.
#pragma once

#include "platform/file_system.hpp"
#include "repository/index_file.hpp"

namespace pull {

// Sets the entry's ctime, mtime, dev, ino, uid, gid and size from the
// file's status (its link status), each number cut to the low 32 bits the
// index holds, as git cuts them.
void set_file_data(index_entry& entry, const platform::file_status& status);

}  // namespace pull
