// The hashes a fetch wants and the ones it offers as haves.
#pragma once

#include <set>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "remote/reference_updates.hpp"
#include "remote/remote_reference_set.hpp"
#include "repository/object_store.hpp"
#include "repository/reference.hpp"
#include "repository/reference_store.hpp"

namespace pull {

// Every selected hash the local store lacks; in a shallow repository every
// selected hash.
result<std::set<object_hash>> choose_wants(const reference_store& references, object_store& objects,
                                           const selected_references& selected);

// For each local hash reference in listing order: its hash when the remote
// has it or it is no readable commit, else up to 100 commits of its history
// walked first-parent first, stopping at a commit the remote has; the walk
// does not go past the commits of the shallow list.
result<std::set<object_hash>> choose_haves(object_store& objects, const std::vector<reference>& local,
                                           const remote_reference_set& remote,
                                           const std::set<object_hash>& shallow);

}  // namespace pull
