// Whether the objects that new references would name are all at hand.
#pragma once

#include <set>
#include <span>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/object_links.hpp"
#include "repository/object_store.hpp"

namespace pull {

// Checks that every object reachable from the tips is in the store: tags
// lead to what they name, commits to their tree and parents, trees to their
// entries. The walk does not go below the hashes in `complete` (what the
// references already named, whose history is whole), below the commits in
// `shallow` (their parents were never fetched) or into gitlinks. A missing
// object, or one of another type than its referrer says, fails with
// "remote did not send all necessary objects". Blobs are found by their
// index entries, without being read.
//
// With `received`, the record of the pack just stored, the objects of that
// pack are not read again: the links the record holds are checked against
// it, and only what lies outside the pack is walked. Should that fail, the
// whole walk from the tips runs and gives the result, so the record never
// changes what the check says.
status check_connectivity(object_store& objects, std::span<const object_hash> tips,
                          const std::set<object_hash>& complete, const std::set<object_hash>& shallow,
                          const object_links* received = nullptr);

}  // namespace pull
