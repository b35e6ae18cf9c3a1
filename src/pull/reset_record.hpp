// The record of a reset under way, "pull-in-progress" in the repository
// directory: written before the reset's first change and removed after its
// last, so that a run stopped in between (a kill, an interruption, a full
// disk) leaves it for the next run, which finishes the reset.
//
// Its text, one field a line:
//   branch <the reference the reset moves: HEAD's branch, or HEAD>
//   from <the commit it named before, 40 hexadecimal digits, or "none">
//   to <the commit the reset brings everything to>
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

struct reset_record {
  std::string branch;
  std::optional<object_hash> from;
  object_hash to;
  friend bool operator==(const reset_record&, const reset_record&) = default;
};

// The record, or none when no reset is under way; a record that is not in
// the form above fails with "malformed record of an interrupted pull %s".
result<std::optional<reset_record>> read_reset_record(const rooted_file_space& repository_files);
// Writes the record as a whole (synced before it takes the place of any
// earlier one).
status write_reset_record(const rooted_file_space& repository_files, const reset_record& record);
// Removes the record; none there is no failure.
status remove_reset_record(const rooted_file_space& repository_files);

}  // namespace pull
