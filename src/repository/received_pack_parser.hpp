// Reading a received pack in the order of its bytes, as they arrive: every
// object is named (deltas resolved once the last entry is read, see
// delta_resolver.hpp) and recorded as the pack index records it.
//
// What the parser accepts, beyond the pack format itself:
//  - The trailer must be the SHA-1 of every pack byte before it, else
//    "pack checksum mismatch".
//  - Bytes that follow the trailer are not read: the pack ends with its
//    trailer.
//  - Entries of the types 0 and 5 are refused, with the text the pack reader
//    gives for them: "invalid git object: type \"unknown\"".
//  - A declared entry size, an entry's inflated data or a delta result above
//    max_object_size fails with "object too large"; the object count never
//    sizes an allocation up front.
//  - A pack that holds one object twice is refused: "pack holds object %s
//    more than once".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/arriving_pack.hpp"
#include "repository/delta_resolver.hpp"
#include "repository/object_links.hpp"
#include "repository/pack_index.hpp"

namespace pull {

struct received_pack {
  object_hash checksum;                // the trailer
  std::vector<object_record> records;  // one per entry, in pack order
  std::uint64_t size = 0;              // bytes up to the end of the trailer
};

// Parses the pack from its first byte. With `links`, every object goes into
// that record as it is named. `threads` resolve the deltas (see
// delta_resolution).
result<received_pack> parse_received_pack(arriving_pack& pack, std::size_t cache_budget = default_delta_cache_budget,
                                          object_links* links = nullptr, std::size_t threads = 0);

}  // namespace pull
