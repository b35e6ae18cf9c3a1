// The stat data an index entry keeps of its file, as git records it, so
// that git trusts the entry without reading the file again.
#pragma once

#include "platform/file_system.hpp"
#include "pull/working_tree_side.hpp"
#include "repository/index_file.hpp"

namespace pull {

// Sets the entry's ctime, mtime, dev, ino, uid, gid and size from the
// file's status (its link status), each number cut to the low 32 bits the
// index holds, as git cuts them.
void set_file_data(index_entry& entry, const platform::file_status& status);

// Gives every entry of the index whose file or link the working-tree side
// has listed with the entry's hash and mode the status that listing found
// (taken before the content was read): an entry whose file was copied,
// touched or replaced by the same content is then trusted by git again.
// Other entries, submodules among them, stay as they are.
void refresh_file_data(index_record& index, const working_tree_side& files);

}  // namespace pull
