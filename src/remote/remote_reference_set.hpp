// The remote's references as a fetch sees them: the advertised ones as hash
// references, kept in the advertisement's compact table, and the symbolic
// ones made from the advertisement (its HEAD), a symbolic one standing in
// for a hash reference of its name. Searched like a reference store.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "remote/reference_table.hpp"
#include "repository/reference.hpp"

namespace pull {

class remote_reference_set {
 public:
  // One reference as the set holds it; the texts live as long as the set.
  struct entry {
    std::string_view name;
    bool symbolic = false;
    object_hash hash;         // of a hash reference
    std::string_view target;  // of a symbolic one
  };

  remote_reference_set() = default;
  explicit remote_reference_set(reference_table hashes) : hashes_(std::move(hashes)) {}

  void set_symbolic(std::string name, std::string target);
  // The reference of that name, or "reference not found".
  result<reference> read(std::string_view name) const;
  // Follows symbolic references to a hash reference, at most 1,025 of them.
  result<reference> resolve(std::string_view name) const;

  // Every reference, in byte order of the names.
  class iterator {
   public:
    entry operator*() const;
    iterator& operator++();
    bool operator==(const iterator&) const = default;

   private:
    friend class remote_reference_set;
    iterator(const remote_reference_set& set, const reference_table::entry* hash,
             std::map<std::string, std::string, std::less<>>::const_iterator symbolic);
    // Passes over hash references that a symbolic one of their name stands in for.
    void skip_hidden();
    bool symbolic_first() const;

    const remote_reference_set* set_;
    const reference_table::entry* hash_;
    std::map<std::string, std::string, std::less<>>::const_iterator symbolic_;
  };
  iterator begin() const;
  iterator end() const;

 private:
  reference_table hashes_;
  std::map<std::string, std::string, std::less<>> symbolic_;
};

}  // namespace pull
