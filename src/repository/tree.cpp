#include "repository/tree.hpp"

#include <algorithm>
#include <cstring>

namespace pull {

namespace {

constexpr std::string_view directory_not_found = "directory not found";

error malformed_tree(std::string_view what) { return error("malformed tree object: " + std::string(what)); }

// The octal digits before the entry's blank.
result<std::uint32_t> parse_mode(std::string_view digits) {
  if (digits.empty()) return fail(malformed_tree("empty mode"));
  std::uint32_t mode = 0;
  for (const char c : digits) {
    if (c < '0' || c > '7') return fail(malformed_tree("mode is not octal"));
    if (mode > (UINT32_MAX >> 3)) return fail(malformed_tree("mode out of range"));
    mode = (mode << 3) | static_cast<std::uint32_t>(c - '0');
  }
  return mode;
}

// One "<octal mode> <name>\0<20-byte hash>" entry from the front of the
// content, which it leaves after the entry.
result<tree_entry> next_entry(std::string_view& content) {
  const std::size_t blank = content.find(' ');
  if (blank == std::string_view::npos) return fail(malformed_tree("entry without a mode"));
  TRY_ASSIGN(const std::uint32_t mode, parse_mode(content.substr(0, blank)));
  const std::size_t nul = content.find('\0', blank + 1);
  if (nul == std::string_view::npos) return fail(malformed_tree("entry name without its end"));
  if (content.size() - nul - 1 < object_hash::size) return fail(malformed_tree("entry hash cut short"));
  tree_entry entry{mode, std::string(content.substr(blank + 1, nul - blank - 1)), {}};
  std::memcpy(entry.hash.bytes.data(), content.data() + nul + 1, object_hash::size);
  content.remove_prefix(nul + 1 + object_hash::size);
  return entry;
}

}  // namespace

result<std::vector<tree_entry>> decode_tree(std::string_view content) {
  std::vector<tree_entry> entries;
  while (!content.empty()) {
    TRY_ASSIGN(tree_entry entry, next_entry(content));
    entries.push_back(std::move(entry));
  }
  return entries;
}

result<std::vector<tree_entry>> read_tree(object_store& objects, const object_hash& tree) {
  auto read = objects.read_object(wanted_type::tree, tree);
  if (!read) {
    if (read.error().is(errors::object_not_found)) return fail(std::string(directory_not_found));
    return fail(std::move(read).error());
  }
  return decode_tree(read->content);
}

result<tree_entry> find_tree_entry(object_store& objects, const object_hash& root, std::string_view path) {
  object_hash directory = root;
  for (;;) {
    TRY_ASSIGN(const std::vector<tree_entry> entries, read_tree(objects, directory));
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    const auto found = std::ranges::find(entries, name, &tree_entry::name);
    if (slash == std::string_view::npos) {
      if (found == entries.end()) return fail("entry not found");
      return *found;
    }
    if (found == entries.end()) return fail(std::string(directory_not_found));
    directory = found->hash;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace pull
