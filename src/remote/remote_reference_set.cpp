#include "remote/remote_reference_set.hpp"

#include "repository/reference_store.hpp"

namespace pull {

void remote_reference_set::set(reference ref) {
  std::string name = ref.name;
  references_.insert_or_assign(std::move(name), std::move(ref));
}

result<reference> remote_reference_set::read(std::string_view name) const {
  auto it = references_.find(name);
  if (it == references_.end()) return fail(errors::reference_not_found);
  return it->second;
}

result<reference> remote_reference_set::resolve(std::string_view name) const {
  TRY_ASSIGN(reference ref, read(name));
  for (int followed = 0; ref.symbolic; ++followed) {
    if (followed == reference_store::max_symbolic_depth) return fail(errors::max_recursion_level);
    TRY_ASSIGN(ref, read(ref.target));
  }
  return ref;
}

}  // namespace pull
