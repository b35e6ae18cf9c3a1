/*
 * Picks the remote references a fetch's refspecs select and writes them, and fetched tags, into
 * the local reference store. select_references builds the map from selected names to hashes;
 * update_local_references then maps each selected name through the refspecs to a local name,
 * refuses branch updates that are not fast-forwards unless forced, and writes tags whose objects
 * exist locally. depth_changed compares the stored shallow list with the received one.
 */
#include "remote/reference_updates.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/hex.hpp"
#include "repository/ancestry.hpp"
#include "repository/refspec.hpp"

namespace pull {

namespace {

bool all_wildcards(std::span<const std::string> refspecs) {
  return std::all_of(refspecs.begin(), refspecs.end(), [](const std::string& r) { return refspec_has_wildcard(r); });
}

bool same_reference(const reference& a, const reference& b) {
  // Kind, hash and target must all match, so a symbolic reference never equals a hash reference to
  // its target.
  return a.symbolic == b.symbolic && a.hash == b.hash && a.target == b.target;
}

}  // namespace

result<selected_references> select_references(std::span<const std::string> refspecs,
                                               const remote_reference_set& remote, tag_mode tags) {
  std::vector<std::string> all(refspecs.begin(), refspecs.end());
  // With tag_mode::all, every remote tag is selected by a forced wildcard refspec added after the
  // caller's ones.
  if (tags == tag_mode::all) all.push_back("+refs/tags/*:refs/tags/*");
  selected_references selected;
  for (const auto& refspec : all) {
    // An exact-hash refspec selects its hash under its destination name without looking at the
    // remote set.
    if (is_exact_hash_refspec(refspec)) {
      const std::string name(refspec_destination_text(refspec));
      selected.insert_or_assign(name, reference::hash_reference(name, hash_from_hex(refspec_source(refspec))));
      continue;
    }
    const bool wildcard = refspec_has_wildcard(refspec);
    const auto not_found = [&] { return fail(format("couldn't find remote ref %q", {refspec_source(refspec)})); };
    bool found = false;
    for (const remote_reference_set::entry ref : remote) {
      if (!refspec_matches(refspec, ref.name)) continue;
      object_hash hash = ref.hash;
      // A symbolic reference is selected with the hash it resolves to; a failed resolution reads
      // as "not found" only for a non-wildcard refspec.
      if (ref.symbolic) {
        auto resolved = remote.resolve(ref.name);
        if (!resolved) {
          if (!wildcard) return not_found();
          return fail(resolved.error());
        }
        hash = resolved->hash;
      }
      std::string name(ref.name);
      // A later refspec selecting the same name replaces the earlier choice; a non-wildcard
      // refspec takes only its first match.
      selected.insert_or_assign(name, reference::hash_reference(name, hash));
      found = true;
      if (!wildcard) break;
    }
    if (!found && !wildcard) return not_found();
  }
  return selected;
}

result<bool> update_reference_if_changed(const reference_store& references, const reference& ref,
                                         const std::optional<reference>& expected) {
  auto stored = references.read_reference(ref.name);
  if (!stored && !stored.error().is(errors::reference_not_found)) return fail(stored.error());
  // An unchanged reference is not rewritten and gives false; a missing one counts as changed.
  if (stored && same_reference(*stored, ref)) return false;
  TRY(references.check_and_set_reference(ref, expected));
  return true;
}

namespace {

// Writes the tag when its object exists locally; true when it wrote.
result<bool> write_fetched_tag(local_stores stores, std::string_view name, const object_hash& hash) {
  if (!name.starts_with("refs/tags/")) return false;
  auto found = stores.objects.read_object(wanted_type::any, hash);
  if (!found) {
    // A tag whose object was not received is skipped, not an error.
    if (found.error().is(errors::object_not_found)) return false;
    return fail(found.error());
  }
  return update_reference_if_changed(stores.references, reference::hash_reference(std::string(name), hash),
                                     std::nullopt);
}

// Every tag of the remote set, symbolic ones left out (they name no object).
result<bool> write_fetched_tags(local_stores stores, const remote_reference_set& remote) {
  bool written = false;
  for (const remote_reference_set::entry ref : remote) {
    if (ref.symbolic) continue;
    TRY_ASSIGN(bool wrote, write_fetched_tag(stores, ref.name, ref.hash));
    written = written || wrote;
  }
  return written;
}

}  // namespace

result<bool> write_fetched_tags(local_stores stores, const selected_references& refs) {
  bool written = false;
  for (const auto& [name, ref] : refs) {
    TRY_ASSIGN(bool wrote, write_fetched_tag(stores, name, ref.hash));
    written = written || wrote;
  }
  return written;
}

result<bool> update_local_references(local_stores stores, std::span<const std::string> refspecs,
                                     const selected_references& selected, const remote_reference_set& remote,
                                     tag_mode tags, bool force) {
  bool written = false;
  bool refused = false;
  for (const auto& refspec : refspecs) {
    const bool exact = is_exact_hash_refspec(refspec);
    for (const auto& [name, ref] : selected) {
      // An exact-hash refspec matches only its own destination name, the others match by pattern.
      if (exact ? name != refspec_destination_text(refspec) : !refspec_matches(refspec, name)) continue;
      const std::string local_name = refspec_destination(refspec, name);
      const reference updated = reference::hash_reference(local_name, ref.hash);
      std::optional<reference> old;
      if (auto resolved = stores.references.resolve_reference(local_name)) old = std::move(*resolved);
      // Only an existing branch under refs/heads/ must fast-forward. A refused branch is skipped
      // and the loop goes on, so the remaining references are still written.
      if (old && old->name.starts_with("refs/heads/") && !force && !refspec_is_forced(refspec)) {
        TRY_ASSIGN(bool forward, is_fast_forward(stores.objects, old->hash, ref.hash));
        if (!forward) {
          refused = true;
          continue;
        }
      }
      TRY_ASSIGN(bool wrote, update_reference_if_changed(stores.references, updated, old));
      written = written || wrote;
    }
  }
  if (tags != tag_mode::none) {
    // With all-wildcard refspecs every remote tag is a candidate, otherwise only the selected
    // names are.
    TRY_ASSIGN(bool wrote, all_wildcards(refspecs) ? write_fetched_tags(stores, remote) : write_fetched_tags(stores, selected));
    written = written || wrote;
  }
  // The failure comes after all writes, so references already written stay written.
  if (refused) return fail("some refs were not updated");
  return written;
}

result<bool> depth_changed(const reference_store& references, std::span<const object_hash> shallow) {
  shallow_list local = references.read_shallow();
  if (local.failure) return fail(*local.failure);
  // Differing counts mean a change; with equal counts, each local hash must appear somewhere in
  // the received list.
  if (local.hashes.size() != shallow.size()) return true;
  for (const auto& h : local.hashes) {
    if (std::find(shallow.begin(), shallow.end(), h) == shallow.end()) return true;
  }
  return false;
}

}  // namespace pull
