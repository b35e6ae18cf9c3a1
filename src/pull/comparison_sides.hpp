// The three kinds of comparison side: the index, a commit's tree and the
// working tree.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/object_hash.hpp"
#include "pull/comparison_side.hpp"
#include "pull/submodule_status.hpp"
#include "repository/index_file.hpp"
#include "repository/object_store.hpp"
#include "repository/rooted_file_space.hpp"
#include "repository/tree.hpp"

namespace pull {

// The index entries' names split at "/": leading parts are directories, the
// whole name a leaf keyed by the entry's hash and mode. Of several entries
// of one name, and of entries that would make one name both a leaf and a
// directory, the first in file order counts.
std::unique_ptr<comparison_side> make_index_side(const index_record& index);

// The tree objects read for one reset, shared by its tree sides and
// lookups so that none is read twice, and, for a side that checks the
// entries it lists (check_tree_listing), the first fault it found.
struct tree_reading {
  std::unordered_map<object_hash, std::vector<tree_entry>> trees;
  // The working tree's root, when the listed entries are checked.
  std::optional<std::string> checked_root;
  std::optional<error> fault;
};

// The entries of a tree object, read the first time and then kept;
// "directory not found" when it is missing.
result<const std::vector<tree_entry>*> read_tree_once(object_store& objects, tree_reading& reading,
                                                      const object_hash& tree);

// A commit's tree, each tree object read the first time its directory's
// children are needed and once per comparison (or once per `reading`): a
// missing one gives "directory not found". Entries of mode 040000 are
// directories; mode 100664 counts as 100644.
std::unique_ptr<comparison_side> make_tree_side(object_store& objects, const object_hash& tree,
                                                tree_reading* reading = nullptr);

// The working tree's directories, listed from disk when first needed,
// without entries named ".git"; a directory that has vanished has none.
// Every other entry is keyed when its directory is listed: a symbolic link
// by the blob of its target text, a file by the blob of its bytes, read
// through one fixed buffer, and by its Git mode. A path in the status table
// is a submodule leaf keyed by the table's hash and mode 160000. A link
// whose target as read on disk, not placed under the root, matches its
// blob in `link_blobs` (path to hash) is keyed by that blob: a link written
// by git with an absolute target is then unchanged too.
std::unique_ptr<comparison_side> make_working_tree_side(const rooted_file_space& files,
                                                        const submodule_status_table& submodules,
                                                        std::map<std::string, object_hash> link_blobs = {});

}  // namespace pull
