// Whether one commit is another or one of its ancestors.
#pragma once

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/object_store.hpp"

namespace pull {

// True when `old_commit` is `new_commit` or one of its ancestors. Walks the
// history of `new_commit` depth first, first parents first, reading each
// commit when it is reached; a missing parent fails with "object not found".
result<bool> is_fast_forward(object_store& objects, const object_hash& old_commit, const object_hash& new_commit);

}  // namespace pull
