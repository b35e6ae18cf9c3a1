// Reading objects out of a stored pack (version 2).
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "platform/file_system.hpp"
#include "repository/object.hpp"
#include "repository/pack_entry.hpp"
#include "repository/pack_index.hpp"

namespace pull {

// Reads the entry header at the offset; the entry types 0 and 5 fail with
// "invalid git object: type \"unknown\"".
result<pack_entry_header> read_entry_header(platform::file& pack, std::uint64_t offset);

// The object whose entry starts at the offset, deltas resolved within the
// pack (reference deltas through its index). Reads only the entries it
// needs, each inflated once.
result<object> read_pack_object(platform::file& pack, const pack_index& index, std::uint64_t offset);

}  // namespace pull
