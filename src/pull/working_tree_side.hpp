// The working tree as a comparison side.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "pull/comparison_side.hpp"
#include "pull/submodule_status.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

class working_tree_side : public comparison_side {
 public:
  // The entries of the directory at the path (its elements from the root),
  // with their kinds, ".git" left out, when this side has listed it whole;
  // nothing otherwise.
  virtual std::optional<std::vector<platform::directory_entry>> listing(
      std::span<const std::string> directory) const = 0;

  // A file or symbolic link as listed: its key and its link status, taken
  // before its content was read.
  struct listed_file {
    change_entry key;
    platform::file_status status;
  };
  // The file or link at the path (elements joined with "/") when this side
  // has listed its directory; nothing for anything else, a submodule among
  // them.
  virtual std::optional<listed_file> file_at(std::string_view path) const = 0;

 protected:
  working_tree_side() : comparison_side(change_entry{}) {}
};

// The bytes, about, that the directories listed ahead of the walk may hold.
inline constexpr std::size_t default_listed_ahead = std::size_t(16) << 20;

// The working tree's directories, without entries named ".git"; a directory
// that has vanished has none. Every other entry is keyed when its directory
// is listed: a symbolic link by the blob of its target text, a file by the
// blob of its bytes, and by its Git mode. A path in the status table is a
// submodule leaf keyed by the table's hash and mode 160000. A link whose
// target as read on disk, not placed under the root, matches its blob in
// `link_blobs` (path to hash) is keyed by that blob: a link written by git
// with an absolute target is then unchanged too.
//
// With `threads` 1 a directory is listed and its files hashed when its
// children are first asked for, on the calling thread. With more (0: as
// many as the processor runs at once, up to a bound; fewer where threads
// can't be started) the working tree is listed and hashed ahead, directory
// by directory, in the walk's order, on that many threads, until the
// directories listed and not yet asked for hold about `listed_ahead` bytes;
// each directory's children, or the failure met while listing it (the first
// in name order), are then the same as the one-thread walk gives.
std::unique_ptr<working_tree_side> make_working_tree_side(const rooted_file_space& files,
                                                          const submodule_status_table& submodules,
                                                          std::map<std::string, object_hash> link_blobs = {},
                                                          unsigned threads = 0,
                                                          std::size_t listed_ahead = default_listed_ahead);

}  // namespace pull
