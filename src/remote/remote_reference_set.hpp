// The remote's references as a fetch sees them: every advertised reference
// as a hash reference, and the symbolic ones (its HEAD) made from the
// advertisement. Held in memory and searched like a reference store.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "repository/reference.hpp"

namespace pull {

class remote_reference_set {
 public:
  void set(reference ref);
  // The reference of that name, or "reference not found".
  result<reference> read(std::string_view name) const;
  // Follows symbolic references to a hash reference, at most 1,025 of them.
  result<reference> resolve(std::string_view name) const;

  const std::map<std::string, reference, std::less<>>& all() const { return references_; }

 private:
  std::map<std::string, reference, std::less<>> references_;
};

}  // namespace pull
