// Leaving out the changes of untracked paths that a working tree's ignore
// rules match. A tracked path's changes always stay: the rules decide only
// for what the index lacks.
#pragma once

#include <optional>
#include <vector>

#include "pull/ignore_rules.hpp"
#include "pull/tree_comparison.hpp"
#include "repository/repository.hpp"

namespace pull {

// The patterns of the working tree's ".gitignore" files and excludes, read
// once for several lists: none when the working tree has none, or when they
// can't be read.
// `listed` gives directories already listed, as read_ignore_patterns takes
// them.
std::optional<ignore_matcher> read_ignore_matcher(const working_tree& tree, const directory_listings& listed = {});

// The changes, in their order, less those of untracked paths (the index's
// side has no entry: the first side's going from the index to the working
// tree, the second side's the other way round) that the patterns match;
// every change when there are no patterns.
std::vector<change> exclude_ignored_changes(const std::optional<ignore_matcher>& matcher, std::vector<change> changes,
                                            comparison_direction direction);

// Whether the patterns match the change's path.
bool is_ignored_change(const ignore_matcher& matcher, const change& c);

}  // namespace pull
