/*
 * Answers lookups over the remote's advertised references, where a symbolic entry added by
 * set_symbolic shadows a hash entry of the same name. The iterator walks the hash table and the
 * symbolic map side by side like a merge, yielding the smaller name each step and passing hidden
 * hash entries, so each name comes out once.
 */
#include "remote/remote_reference_set.hpp"

#include "repository/reference_store.hpp"

namespace pull {

void remote_reference_set::set_symbolic(std::string name, std::string target) {
  symbolic_.insert_or_assign(std::move(name), std::move(target));
}

result<reference> remote_reference_set::read(std::string_view name) const {
  // The symbolic map is searched first, which is what lets a symbolic entry stand in for a hash
  // entry of its name.
  if (const auto symbolic = symbolic_.find(name); symbolic != symbolic_.end()) {
    return reference::symbolic_reference(symbolic->first, symbolic->second);
  }
  if (const reference_table::entry* found = hashes_.find(name)) {
    return reference::hash_reference(std::string(found->name), found->hash);
  }
  return fail(errors::reference_not_found);
}

result<reference> remote_reference_set::resolve(std::string_view name) const {
  TRY_ASSIGN(reference ref, read(name));
  // For A pointing at B, which holds a hash, read(B) runs with followed at 0 and the loop then
  // stops; the check fails once max_symbolic_depth targets have been followed.
  for (int followed = 0; ref.symbolic; ++followed) {
    if (followed == reference_store::max_symbolic_depth) return fail(errors::max_recursion_level);
    TRY_ASSIGN(ref, read(ref.target));
  }
  return ref;
}

remote_reference_set::iterator::iterator(const remote_reference_set& set, const reference_table::entry* hash,
                                         std::map<std::string, std::string, std::less<>>::const_iterator symbolic)
    : set_(&set), hash_(hash), symbolic_(symbolic) {
  skip_hidden();
}

bool remote_reference_set::iterator::symbolic_first() const {
  if (symbolic_ == set_->symbolic_.end()) return false;
  // Ties go to the symbolic entry; a hash entry of the same name is never current, because
  // skip_hidden has already passed it.
  return hash_ == set_->hashes_.end() || std::string_view(symbolic_->first) <= hash_->name;
}

void remote_reference_set::iterator::skip_hidden() {
  while (hash_ != set_->hashes_.end() && set_->symbolic_.contains(hash_->name)) ++hash_;
}

remote_reference_set::entry remote_reference_set::iterator::operator*() const {
  if (symbolic_first()) return {.name = symbolic_->first, .symbolic = true, .hash = {}, .target = symbolic_->second};
  return {.name = hash_->name, .symbolic = false, .hash = hash_->hash, .target = {}};
}

remote_reference_set::iterator& remote_reference_set::iterator::operator++() {
  if (symbolic_first()) {
    ++symbolic_;
  } else {
    ++hash_;
  }
  // Needed after either side advances, since the hash side can land on a hidden name.
  skip_hidden();
  return *this;
}

remote_reference_set::iterator remote_reference_set::begin() const {
  return iterator(*this, hashes_.begin(), symbolic_.begin());
}

remote_reference_set::iterator remote_reference_set::end() const {
  return iterator(*this, hashes_.end(), symbolic_.end());
}

}  // namespace pull
