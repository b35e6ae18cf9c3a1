// What a fetch writes after the pack is stored: the references its refspecs
// select, under their local names, and the tags it follows.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "remote/remote_reference_set.hpp"
#include "repository/object_store.hpp"
#include "repository/reference_store.hpp"

namespace pull {

enum class tag_mode { unset, following, all, none };

// Remote name (or, for an exact-hash refspec, its destination) to the hash
// reference selected.
using selected_references = std::map<std::string, reference, std::less<>>;

// The references of the remote set that the refspecs select; "couldn't find
// remote ref %q" for a refspec without "*" that selects nothing.
result<selected_references> select_references(std::span<const std::string> refspecs,
                                               const remote_reference_set& remote, tag_mode tags);

struct local_stores {
  const reference_store& references;
  object_store& objects;
};

// Writes the selected references under their local names (branches only by
// fast-forward unless forced) and the followed tags. True when anything was
// written; "some refs were not updated" after everything else is written
// when a branch was left out.
result<bool> update_local_references(local_stores stores, std::span<const std::string> refspecs,
                                     const selected_references& selected, const remote_reference_set& remote,
                                     tag_mode tags, bool force);

// Writes every tag of the references whose object exists locally.
result<bool> write_fetched_tags(local_stores stores, const selected_references& refs);

// Writes `ref` when the stored reference of its name differs from it, checking
// that the stored one is still `expected`. True when it wrote.
result<bool> update_reference_if_changed(const reference_store& references, const reference& ref,
                                         const std::optional<reference>& expected);

// Whether the local shallow list differs from the given hashes.
result<bool> depth_changed(const reference_store& references, std::span<const object_hash> shallow);

}  // namespace pull
