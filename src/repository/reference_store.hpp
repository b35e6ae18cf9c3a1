// References and the shallow list of one repository directory: "HEAD", loose
// files under "refs", "packed-refs" (read only) and "shallow".
//
// Every call reads the files afresh. Writes go to loose files in place, under
// the system's exclusive byte-range lock on the open file; no lock file,
// reflog or packed-refs is ever written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/reference.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

struct shallow_list {
  std::vector<object_hash> hashes;  // the hashes read, also before a failure
  std::optional<error> failure;
};

// The entries of "packed-refs" bytes: a hash, one blank and a name per
// line; blank lines, "#" comments and "^" peeled lines add nothing.
// `source` names the file in failure texts.
result<std::vector<reference>> parse_packed_refs(std::string_view bytes, std::string source);
// The hashes of "shallow" bytes, one per line (a line that is no hash gives
// the zero hash); a failure keeps the hashes before it.
shallow_list parse_shallow(std::string_view bytes, std::string source);

class reference_store {
 public:
  static constexpr int max_symbolic_depth = 1025;

  explicit reference_store(rooted_file_space files) : files_(std::move(files)) {}

  const rooted_file_space& files() const { return files_; }

  // The loose file of the name, else the first "packed-refs" entry of it;
  // "reference not found" when neither has it.
  result<reference> read_reference(std::string_view name) const;
  // The hash reference reached by following symbolic references, at most
  // 1,025 of them ("max. recursion level reached").
  result<reference> resolve_reference(std::string_view name) const;
  // Loose references (depth first, ascending byte order), then packed ones
  // not yet listed, then HEAD.
  result<std::vector<reference>> list_references() const;
  // Writes the reference's loose file. The new content goes to a file
  // beside it, synced and renamed over it, so that the loose file is never
  // seen empty or half written. Writers of one repository are one at a time
  // under the run's lock (run_lock.hpp), not under a lock of the file: on
  // Windows such a lock would keep every reader out of the file, and the
  // file could not be renamed over while it is held open.
  status set_reference(const reference& ref) const;
  // Writes the reference only when its loose file still holds the hash of
  // `expected`; without an expected reference, or without a loose file, it
  // writes as set_reference does.
  status check_and_set_reference(const reference& ref, const std::optional<reference>& expected) const;

  shallow_list read_shallow() const;
  status write_shallow(std::span<const object_hash> hashes) const;

  // Makes "objects/info", "objects/pack", "refs/heads" and "refs/tags".
  status initialize_store() const;

 private:
  result<reference> read_loose(std::string_view name) const;
  result<std::vector<reference>> read_packed() const;
  status list_loose(const std::string& directory, std::vector<reference>& out) const;
  status write_loose(const reference& ref, const std::optional<reference>& expected) const;

  rooted_file_space files_;
};

}  // namespace pull
