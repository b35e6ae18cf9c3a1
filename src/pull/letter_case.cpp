/*
 * Finds names in one tree listing that differ only in letter case, walking every tree reachable
 * from a root once, and moves removals ahead of the other changes.
 */
#include "pull/letter_case.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "base/unicode.hpp"
#include "repository/git_mode.hpp"
#include "repository/tree.hpp"

namespace pull {

namespace {

// The name with every character replaced by its simple case folding; bytes
// that are not UTF-8 stay as they are.
std::string folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const decoded_rune r = decode_utf8(name);
    // Only a one-byte replacement is taken as an invalid byte, and that byte is copied unchanged.
    if (r.value == replacement_character && r.width == 1) {
      out.push_back(name.front());
    } else {
      append_utf8(out, simple_fold(r.value));
    }
    name.remove_prefix(r.width);
  }
  return out;
}

}  // namespace

status check_letter_case_listing(const std::string& directory, std::span<const tree_entry> entries) {
  std::map<std::string, std::string> seen;  // folded name -> path
  for (const auto& entry : entries) {
    const std::string path = directory.empty() ? entry.name : directory + "/" + entry.name;
    // The first path of each folded name is kept, so the error names the earlier entry first and
    // then the clashing one.
    const auto [at, inserted] = seen.emplace(folded(entry.name), path);
    if (!inserted) return fail(format("paths %q and %q differ only in letter case", {at->second, path}));
  }
  return {};
}

status check_letter_case_clashes(object_store& objects, const object_hash& root_tree) {
  std::vector<std::pair<object_hash, std::string>> pending{{root_tree, ""}};
  std::set<object_hash> checked;
  while (!pending.empty()) {
    auto [hash, prefix] = std::move(pending.back());
    pending.pop_back();
    // A tree already checked is skipped even under another prefix, so a subtree shared by two
    // directories is reported under the first path taken.
    if (!checked.insert(hash).second) continue;
    TRY_ASSIGN(const auto entries, read_tree(objects, hash));
    TRY(check_letter_case_listing(prefix, entries));
    for (const auto& entry : entries) {
      // Only entries of directory mode are followed, so submodules are not entered.
      if (entry.mode == git_mode::directory) pending.emplace_back(entry.hash, prefix.empty() ? entry.name : prefix + "/" + entry.name);
    }
  }
  return {};
}

void put_removals_first(std::vector<change>& changes) {
  // A stable partition keeps the order within the removals and within the other changes.
  std::stable_partition(changes.begin(), changes.end(),
                        [](const change& c) { return c.kind == change_kind::removed; });
}

}  // namespace pull
