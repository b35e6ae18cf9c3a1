// The links from one object to others that the completeness check follows,
// and a record of them for every object of a received pack, taken while the
// pack is parsed, so that the check need not read those objects again.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/commit.hpp"
#include "repository/git_mode.hpp"
#include "repository/object.hpp"
#include "repository/tree.hpp"

namespace pull {

// "remote did not send all necessary objects".
error missing_objects();

// The hash on a tag's "object" line, or nothing.
std::optional<object_hash> tagged_object(std::string_view content);

// Gives `found(target, wanted, parent)` for every link out of the object: a
// tag's target (any type), a commit's tree and its parents (`parent` set),
// a tree's entries (a directory must be a tree; any other entry only needs
// to exist, which `wanted_type::blob` stands for here; gitlinks lead
// nowhere). A tag without a readable "object" line fails with
// missing_objects(), a malformed tree as decode_tree fails.
template <typename Found>
status for_each_link(object_type type, const object_hash& hash, std::string_view content, Found&& found) {
  switch (type) {
    case object_type::tag: {
      const auto target = tagged_object(content);
      if (!target) return fail(missing_objects());
      found(*target, wanted_type::any, false);
      return {};
    }
    case object_type::commit: {
      const commit c = decode_commit(hash, content);
      found(c.tree, wanted_type::tree, false);
      for (const object_hash& parent : c.parents) found(parent, wanted_type::commit, true);
      return {};
    }
    case object_type::tree: {
      TRY_ASSIGN(const std::vector<tree_entry> entries, decode_tree(content));
      for (const tree_entry& entry : entries) {
        if (entry.mode == git_mode::submodule) continue;
        found(entry.hash, entry.mode == git_mode::directory ? wanted_type::tree : wanted_type::blob, false);
      }
      return {};
    }
    default:
      return {};
  }
}

// Every object of a pack with its type, and the links out of them: links
// to the same object with the same wanted type are kept once, a parent link
// with the commit it leaves (the check drops those of shallow commits).
// An object whose links could not be taken makes the whole record unusable.
class object_links {
 public:
  struct link {
    object_hash target;
    wanted_type wanted;
  };
  struct parent_link {
    object_hash child;
    object_hash parent;
  };

  // Records an object and the links of its content (commits, trees and tags;
  // blobs have none).
  void add(object_type type, const object_hash& hash, std::string_view content);
  // Records an object whose content is not at hand: a blob is recorded,
  // anything else makes the record unusable.
  void add_without_content(object_type type, const object_hash& hash);
  // Makes the record unusable.
  void give_up();
  // Adds what another record holds, which is left empty and unusable; unusable when
  // either is. The record after finish() does not depend on the order in
  // which objects were added or records merged.
  void merge(object_links&& other);
  // Sorts what was recorded; done once, after the last object.
  void finish();

  bool usable() const { return usable_; }
  // The type of a recorded object, or nothing; after finish().
  std::optional<object_type> type_of(const object_hash& hash) const;
  std::span<const link> links() const { return links_; }
  std::span<const parent_link> parent_links() const { return parents_; }

 private:
  struct typed_object {
    object_hash hash;
    object_type type;
  };
  // Sorts the links and drops repeats.
  void compact();
  // Makes the table of recent links large enough for a tree of `entries`.
  void fit_recent(std::size_t entries);

  bool usable_ = true;
  std::vector<typed_object> objects_;
  std::vector<link> links_;
  // The size of links_ after the last compaction.
  std::size_t compacted_ = 0;
  // The links added lately, by a few bits of their target.
  std::vector<link> recent_;
  std::vector<parent_link> parents_;
};

}  // namespace pull
