/*
 * Builds two comparison sides and hands them to compare_sides: the index against a commit's tree,
 * or the index against the working tree. The index is read again on each call. The working tree
 * comparison also reads submodule status, so that submodule entries compare by the status hash,
 * and then drops untracked changes that the ignore rules match. contains_unstaged_changes runs
 * that comparison with the index as the first side.
 */
#include "pull/tree_comparison.hpp"

#include <algorithm>

#include "pull/compare_sides.hpp"
#include "pull/ignored_changes.hpp"
#include "pull/index_side.hpp"
#include "pull/submodule_status.hpp"
#include "pull/tree_side.hpp"
#include "pull/working_tree_side.hpp"
#include "repository/git_mode.hpp"
#include "repository/index_file.hpp"

namespace pull {

// Keeps only symbolic-link entries; emplace keeps the first hash when a name appears twice.
std::map<std::string, object_hash> link_blobs(const index_record& index) {
  std::map<std::string, object_hash> blobs;
  for (const index_entry& e : index.entries) {
    if (e.mode == git_mode::symbolic_link) blobs.emplace(e.name, e.hash);
  }
  return blobs;
}

result<std::vector<change>> compare_tree_with_index(repository& repo, const object_hash& commit_tree) {
  TRY_ASSIGN(const index_record index, read_index(repo.files()));
  const std::unique_ptr<comparison_side> index_side = make_index_side(index);
  const std::unique_ptr<comparison_side> tree_side = make_tree_side(repo.objects(), commit_tree);
  return compare_sides(*index_side, *tree_side);
}

result<std::vector<change>> compare_index_with_working_tree(working_tree& tree, comparison_direction direction) {
  TRY_ASSIGN(const index_record index, read_index(tree.repository_files));
  TRY_ASSIGN(const submodule_status_table submodules, submodule_status(tree, index));
  const std::unique_ptr<comparison_side> index_side = make_index_side(index);
  const std::unique_ptr<working_tree_side> files_side =
      make_working_tree_side(tree.files, submodules, link_blobs(index));
  // The first side fills each change's `from` and the second fills its `to`, so the direction
  // decides which leaf sits where.
  auto changes = direction == comparison_direction::index_to_working_tree ? compare_sides(*index_side, *files_side)
                                                                          : compare_sides(*files_side, *index_side);
  if (!changes) return changes;
  // The ignore matcher reads directories from the working tree side's own listings, so files_side
  // must outlive this call.
  const auto matcher =
      read_ignore_matcher(tree, [&](std::span<const std::string> directory) { return files_side->listing(directory); });
  return exclude_ignored_changes(matcher, std::move(*changes), direction);
}

result<bool> contains_unstaged_changes(working_tree& tree) {
  TRY_ASSIGN(const std::vector<change> changes,
             compare_index_with_working_tree(tree, comparison_direction::index_to_working_tree));
  // With the index first, "added" is a path found only in the working tree, that is untracked;
  // removals and modifications count.
  return std::ranges::any_of(changes, [](const change& c) { return c.kind != change_kind::added; });
}

}  // namespace pull
