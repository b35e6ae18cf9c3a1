// Storing the pack a fetch receives: the stream is copied byte for byte into
// a temporary file in objects/pack while a second thread parses that file as
// it grows (received_pack_parser.hpp), naming every object; at the end the
// pack is saved under its name "pack-<checksum>.pack" with its index, and
// the new index joins the loaded pack indexes (temporary_pack.hpp).
//
// What the store adds to the parser's rules:
//  - A failure of the parse stops the copy at the next piece the stream
//    gives: the rest of the stream is not read, and the store fails with the
//    parser's failure. A stream that failed before that piece fails the
//    store with its own failure.
//  - Bytes that follow the trailer are copied but then cut off: the stored
//    pack ends with its trailer.
#pragma once

#include <cstddef>

#include "base/error.hpp"
#include "base/stream.hpp"
#include "repository/delta_resolver.hpp"
#include "repository/object_links.hpp"
#include "repository/object_store.hpp"

namespace pull {

// Reads the stream to its end and keeps it as a new pack of the store. A
// stream that fails after the pack's last byte still leaves the pack stored;
// its failure is returned all the same. With `links`, the record of the
// pack's objects and their links is made there. `cache_budget` and `threads`
// are those of the delta resolution.
status store_received_pack(object_store& objects, byte_reader& pack_stream,
                           std::size_t cache_budget = default_delta_cache_budget, object_links* links = nullptr,
                           std::size_t threads = 0);

}  // namespace pull
