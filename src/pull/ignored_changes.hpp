// Leaving out the changes that a working tree's ignore rules match.
#pragma once

#include <optional>
#include <vector>

#include "pull/ignore_rules.hpp"
#include "pull/tree_comparison.hpp"
#include "repository/repository.hpp"

namespace pull {

// The changes whose paths the patterns of the working tree's ".gitignore"
// files and excludes don't match, in their order; every change when the
// patterns can't be read.
std::vector<change> exclude_ignored_changes(const working_tree& tree, std::vector<change> changes);

// The same with patterns read once for several lists: none when the working
// tree has none, or when they can't be read.
// `listed` gives directories already listed, as read_ignore_patterns takes
// them.
std::optional<ignore_matcher> read_ignore_matcher(const working_tree& tree, const directory_listings& listed = {});
std::vector<change> exclude_ignored_changes(const std::optional<ignore_matcher>& matcher, std::vector<change> changes);
// Whether the patterns match the change's path, which the list above leaves out.
bool is_ignored_change(const ignore_matcher& matcher, const change& c);

}  // namespace pull
