/*
 * Builds one ignore matcher from a working tree's rules and uses it to filter lists of changes,
 * dropping only ignored changes whose index side is empty.
 */
#include "pull/ignored_changes.hpp"

#include <string>
#include <string_view>

#include "pull/ignore_rules.hpp"

namespace pull {

namespace {

// Splits at every "/" and keeps empty pieces, as split_elements does.
std::vector<std::string> elements_of(std::string_view path) {
  std::vector<std::string> elements;
  for (;;) {
    const std::size_t slash = path.find('/');
    elements.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return elements;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<ignore_matcher> read_ignore_matcher(const working_tree& tree, const directory_listings& listed) {
  auto patterns = read_ignore_patterns(tree.files, tree.excludes, listed);
  // A failed read and an empty rule set both give no matcher, and exclude_ignored_changes then
  // keeps every change.
  if (!patterns || patterns->empty()) return std::nullopt;
  return ignore_matcher(std::move(*patterns));
}

std::vector<change> exclude_ignored_changes(const std::optional<ignore_matcher>& matcher, std::vector<change> changes,
                                            comparison_direction direction) {
  if (!matcher) return changes;
  // The index is the from side going to the working tree and the to side the other way round.
  const bool index_first = direction == comparison_direction::index_to_working_tree;
  std::erase_if(changes, [&](const change& c) {
    const bool untracked = !(index_first ? c.from : c.to);
    return untracked && is_ignored_change(*matcher, c);
  });
  return changes;
}

bool is_ignored_change(const ignore_matcher& matcher, const change& c) {
  // Every path is tested as a non-directory, so a directory-only pattern applies only through a
  // directory above the path.
  return matcher.match(elements_of(c.path), false);
}

}  // namespace pull
