// The one fetch request a client sends to upload-pack (protocol version 0):
// its want, shallow and depth lines, its have lines and the closing "done".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "base/stream.hpp"
#include "remote/capability_list.hpp"

namespace pull {

struct upload_pack_request {
  capability_list capabilities;
  std::vector<object_hash> wants;
  std::vector<object_hash> shallows;
  // A history depth in commits; none asks for the whole history.
  std::optional<std::uint32_t> depth;
  std::vector<object_hash> haves;
};

// "want can't be empty"; "missing capability shallow" for shallow hashes or
// a depth without it; "capabilities %s and %s are mutually exclusive" for
// "side-band" with "side-band-64k" and "multi_ack" with "multi_ack_detailed".
status validate_upload_pack_request(const upload_pack_request& request);

// Writes the wanted hashes, sorted and without repeats, the first one
// carrying the capability list ("want %s %s\n", or "want %s\n" when the list
// is empty); then "shallow %s\n" for each shallow hash and "deepen %d\n" for
// a depth; then a flush-pkt.
status encode_upload_request(const upload_pack_request& request, byte_writer& writer);

// Writes "have %s\n" for each had hash, sorted; then, when `flush_after` and
// at least one have was written, a flush-pkt.
status encode_haves(const upload_pack_request& request, byte_writer& writer, bool flush_after);

// Writes the closing "done\n" line.
status encode_done(byte_writer& writer);

}  // namespace pull
