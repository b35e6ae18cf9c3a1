/*
 * Decodes tree objects and walks them by path. parse_tree_entry_mode reads the octal mode text
 * that for_each_tree_entry splits out of each entry, and decode_tree collects what that walk gives
 * into tree_entry values. read_tree fetches one tree from the store and decodes it.
 * find_tree_entry reads one tree per path element, starting at the root, until it reaches the last
 * element. A tree missing from the store becomes the text "directory not found", while every other
 * store failure is passed on unchanged.
 */
#include "repository/tree.hpp"

#include <algorithm>
#include <cstring>

#include "repository/repository_errors.hpp"

namespace pull {

namespace {

constexpr std::string_view directory_not_found = "directory not found";

}  // namespace

error malformed_tree(std::string_view what) { return error("malformed tree object: " + std::string(what)); }

result<std::uint32_t> parse_tree_entry_mode(std::string_view digits) {
  if (digits.empty()) return fail(malformed_tree("empty mode"));
  std::uint32_t mode = 0;
  for (const char c : digits) {
    if (c < '0' || c > '7') return fail(malformed_tree("mode is not octal"));
    // This check comes before the shift, because a value above UINT32_MAX >> 3 would lose its top
    // bits when shifted. For example, "37777777777" gives UINT32_MAX, while "40000000000" fails at
    // its last digit instead of wrapping.
    if (mode > (UINT32_MAX >> 3)) return fail(malformed_tree("mode out of range"));
    mode = (mode << 3) | static_cast<std::uint32_t>(c - '0');
  }
  return mode;
}

result<std::vector<tree_entry>> decode_tree(std::string_view content) {
  std::vector<tree_entry> entries;
  // If the walk fails partway, the entries already pushed are thrown away with the failure.
  TRY(for_each_tree_entry(content, [&](std::uint32_t mode, std::string_view name, const object_hash& hash) {
    entries.push_back({mode, std::string(name), hash});
  }));
  return entries;
}

result<std::vector<tree_entry>> read_tree(object_store& objects, const object_hash& tree) {
  auto read = objects.read_object(wanted_type::tree, tree);
  if (!read) {
    // Only object_not_found is turned into the bare text; the store's own message is not kept in
    // that case.
    if (read.error().is(errors::object_not_found)) return fail(std::string(directory_not_found));
    return fail(std::move(read).error());
  }
  return decode_tree(read->content);
}

result<tree_entry> find_tree_entry(object_store& objects, const object_hash& root, std::string_view path) {
  object_hash directory = root;
  for (;;) {
    TRY_ASSIGN(const std::vector<tree_entry> entries, read_tree(objects, directory));
    // Each turn of the loop reads one tree and matches the element up to the next "/". For "a/b/c"
    // it reads the root tree, then a, then b, and only then looks up c as the last element.
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    const auto found = std::ranges::find(entries, name, &tree_entry::name);
    if (slash == std::string_view::npos) {
      if (found == entries.end()) return fail(entry_not_found());
      return *found;
    }
    // A missing middle element fails here; one that is found but is no tree fails in the next
    // read_tree.
    if (found == entries.end()) return fail(std::string(directory_not_found));
    directory = found->hash;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace pull
