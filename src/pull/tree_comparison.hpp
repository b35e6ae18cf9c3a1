// Comparing two of the places that record files — the index, a commit's
// tree and the working tree — as a list of changes to leaves (files,
// symbolic links, submodule entries), in path order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/index_file.hpp"
#include "repository/repository.hpp"

namespace pull {

enum class change_kind { added, removed, modified };

// One side's leaf: its object hash and Git mode.
struct change_entry {
  object_hash hash;
  std::uint32_t mode = 0;
  friend bool operator==(const change_entry&, const change_entry&) = default;
};

struct change {
  std::string path;  // elements joined with "/"
  change_kind kind;
  std::optional<change_entry> from;  // the first side's leaf
  std::optional<change_entry> to;    // the second side's leaf
};

// The blobs of the index's symbolic links, by path: what a link on disk is
// compared with.
std::map<std::string, object_hash> link_blobs(const index_record& index);

// The index (read afresh) first, the commit's tree second; no ignore rules.
result<std::vector<change>> compare_tree_with_index(repository& repo, const object_hash& commit_tree);

enum class comparison_direction {
  index_to_working_tree,  // the unstaged-changes test
  working_tree_to_index,  // bringing the files to the index
};

// The index (read afresh) and the working tree, submodules compared by their
// status and untracked paths that the ignore rules match dropped.
result<std::vector<change>> compare_index_with_working_tree(working_tree& tree, comparison_direction direction);

// Whether a tracked file differs from the index in content or mode, is
// missing, or changed kind, whether or not an ignore rule matches it;
// untracked paths never count.
result<bool> contains_unstaged_changes(working_tree& tree);

}  // namespace pull
