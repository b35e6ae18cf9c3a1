// The index file "index" of a repository directory, in Git's index format:
// versions 2, 3 and 4 are read, version 2 without extensions is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// A time after 1970-01-01 00:00:00 UTC. Zero seconds and zero nanoseconds
// mean the time is not set.
struct index_time {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  bool is_set() const { return seconds != 0 || nanoseconds != 0; }
  friend bool operator==(const index_time&, const index_time&) = default;
};

struct index_entry {
  index_time ctime;
  index_time mtime;
  std::uint32_t dev = 0;
  std::uint32_t ino = 0;
  std::uint32_t mode = 0;  // the Git file mode, such as 0100644 or 0160000
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t size = 0;
  object_hash hash;
  std::uint8_t stage = 0;  // the merge stage, 0 to 3
  // Read from the extended flags of versions 3 and 4; never written.
  bool intent_to_add = false;
  bool skip_worktree = false;
  // The path below the working tree, elements separated by "/", as stored.
  std::string name;

  friend bool operator==(const index_entry&, const index_entry&) = default;
};

struct index_record {
  std::uint32_t version = 2;
  // In the order of the file.
  std::vector<index_entry> entries;
  // The contents of the cache-tree ("TREE"), resolve-undo ("REUC") and
  // end-of-index-entries ("EOIE") extensions, when the file has them. They
  // are never written.
  std::optional<std::string> tree;
  std::optional<std::string> resolve_undo;
  std::optional<std::string> end_of_index_entries;

  friend bool operator==(const index_record&, const index_record&) = default;
};

// Parses the whole content of an index file.
result<index_record> parse_index(std::string_view bytes);

// Reads "index" below the repository directory; a missing file is an empty
// record of version 2.
result<index_record> read_index(const rooted_file_space& repository_files);

// Replaces "index" as a whole by the record's version 2 form, entries sorted
// by name, without extensions. Records of another version and entries marked
// intent-to-add or skip-worktree fail with "unsupported version", times
// before 1970 or from April 2262 on with "negative timestamps are not
// allowed"; on every failure the old file stays as it was.
status write_index(const rooted_file_space& repository_files, const index_record& record);
// The same for a record of the version given with these entries, which the
// caller keeps.
status write_index(const rooted_file_space& repository_files, std::uint32_t version,
                   std::vector<const index_entry*> entries);
// The same for `count` entries that `entries` hands, one at a time, to the
// visit it is given, in ascending byte order of their names and each name
// once, stopping at the visit's first failure; it is run more than once, and
// an entry it hands need live only until the visit returns.
using index_entry_visit = std::function<status(const index_entry&)>;
status write_sorted_index(const rooted_file_space& repository_files, std::uint32_t version, std::size_t count,
                          const std::function<status(const index_entry_visit&)>& entries);

// "unsupported version" for a record that write_index could not write for
// its version or its entries' flags, whatever their times.
status check_writable_form(const index_record& record);

// The first entry in the record's order whose name is the path, with every
// "\" of the path taken as "/"; or "entry not found".
result<index_entry> find_index_entry(const index_record& record, std::string_view path);

}  // namespace pull
