// Tree objects: the entries of one directory of a commit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/object_store.hpp"

namespace pull {

struct tree_entry {
  std::uint32_t mode = 0;  // e.g. 0100644, 040000, 0160000
  std::string name;
  object_hash hash;
};

// "malformed tree object: " and what is wrong.
error malformed_tree(std::string_view what);
// The octal digits of an entry's mode.
result<std::uint32_t> parse_tree_entry_mode(std::string_view digits);

// Gives `found(mode, name, hash)` for every "<octal mode> <name>\0<20-byte
// hash>" entry of a tree object's content, in stored order, the name a view
// into the content. A malformed entry fails the walk with malformed_tree(),
// after the entries before it were given.
template <typename Found>
status for_each_tree_entry(std::string_view content, Found&& found) {
  while (!content.empty()) {
    const std::size_t blank = content.find(' ');
    if (blank == std::string_view::npos) return fail(malformed_tree("entry without a mode"));
    TRY_ASSIGN(const std::uint32_t mode, parse_tree_entry_mode(content.substr(0, blank)));
    const std::size_t nul = content.find('\0', blank + 1);
    if (nul == std::string_view::npos) return fail(malformed_tree("entry name without its end"));
    if (content.size() - nul - 1 < object_hash::size) return fail(malformed_tree("entry hash cut short"));
    object_hash hash;
    std::memcpy(hash.bytes.data(), content.data() + nul + 1, object_hash::size);
    found(mode, content.substr(blank + 1, nul - blank - 1), hash);
    content.remove_prefix(nul + 1 + object_hash::size);
  }
  return {};
}

// The entries of a tree object's content, in stored order.
result<std::vector<tree_entry>> decode_tree(std::string_view content);

// The tree with the hash; "directory not found" when it is missing (or no
// tree), any other failure of the store as it is.
result<std::vector<tree_entry>> read_tree(object_store& objects, const object_hash& tree);

// The entry at a "/"-separated path below the root tree: "directory not
// found" when a directory on the way is missing, "entry not found" when the
// last element is.
result<tree_entry> find_tree_entry(object_store& objects, const object_hash& root, std::string_view path);

}  // namespace pull
