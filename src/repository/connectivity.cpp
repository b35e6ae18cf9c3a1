#include "repository/connectivity.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "repository/commit.hpp"
#include "repository/git_mode.hpp"
#include "repository/tree.hpp"

namespace pull {

namespace {

error incomplete() { return error("remote did not send all necessary objects"); }

// The hash on a tag's "object" line, or nothing.
std::optional<object_hash> tagged_object(std::string_view content) {
  constexpr std::string_view key = "object ";
  if (!content.starts_with(key) || content.size() < key.size() + 40) return std::nullopt;
  const std::string_view hex = content.substr(key.size(), 40);
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hash_from_hex(hex);
}

class connectivity_walk {
 public:
  connectivity_walk(object_store& objects, const std::set<object_hash>& complete,
                    const std::set<object_hash>& shallow)
      : objects_(objects), complete_(complete), shallow_(shallow) {}

  status run(std::span<const object_hash> tips) {
    for (const object_hash& tip : tips) push(tip, wanted_type::any);
    while (!pending_.empty()) {
      auto [hash, wanted] = pending_.back();
      pending_.pop_back();
      TRY(visit(hash, wanted));
    }
    return {};
  }

 private:
  void push(const object_hash& hash, wanted_type wanted) {
    if (complete_.contains(hash) || !seen_.insert(hash).second) return;
    pending_.emplace_back(hash, wanted);
  }

  status visit(const object_hash& hash, wanted_type wanted) {
    if (wanted == wanted_type::blob) {
      TRY_ASSIGN(const bool held, objects_.contains(hash));
      if (!held) return fail(incomplete());
      return {};
    }
    auto read = objects_.read_object(wanted, hash);
    if (!read) {
      if (read.error().is(errors::object_not_found)) return fail(incomplete());
      return fail(std::move(read).error());
    }
    switch (read->type) {
      case object_type::tag: {
        const auto target = tagged_object(read->content);
        if (!target) return fail(incomplete());
        push(*target, wanted_type::any);
        return {};
      }
      case object_type::commit: {
        const commit c = decode_commit(hash, read->content);
        push(c.tree, wanted_type::tree);
        if (!shallow_.contains(hash)) {
          for (const object_hash& parent : c.parents) push(parent, wanted_type::commit);
        }
        return {};
      }
      case object_type::tree: {
        TRY_ASSIGN(const std::vector<tree_entry> entries, decode_tree(read->content));
        for (const tree_entry& entry : entries) {
          if (entry.mode == git_mode::submodule) continue;
          push(entry.hash, entry.mode == git_mode::directory ? wanted_type::tree : wanted_type::blob);
        }
        return {};
      }
      default:
        return {};
    }
  }

  object_store& objects_;
  const std::set<object_hash>& complete_;
  const std::set<object_hash>& shallow_;
  std::unordered_set<object_hash> seen_;
  std::vector<std::pair<object_hash, wanted_type>> pending_;
};

}  // namespace

status check_connectivity(object_store& objects, std::span<const object_hash> tips,
                          const std::set<object_hash>& complete, const std::set<object_hash>& shallow) {
  return connectivity_walk(objects, complete, shallow).run(tips);
}

}  // namespace pull
