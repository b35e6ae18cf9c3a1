// Commits as decoded from their object content, and their description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/object_store.hpp"

namespace pull {

// Seconds from 1970-01-01 00:00:00 UTC to 0001-01-01 00:00:00 UTC, the zero time.
inline constexpr std::int64_t zero_time_seconds = -62135596800;

struct signature {
  std::string name;
  std::string email;
  // Seconds since 1970-01-01 00:00:00 UTC.
  std::int64_t seconds = zero_time_seconds;
  // The offset from UTC in which the time is shown, in seconds.
  std::int64_t offset_seconds = 0;

  friend bool operator==(const signature&, const signature&) = default;
};

struct commit {
  object_hash hash;
  object_hash tree;
  std::vector<object_hash> parents;
  signature author;
  signature committer;
  std::string signature_text;  // a "gpgsig" header's lines, each with its line feed
  std::string message;
};

// Decodes a commit's content. Malformed headers never fail: a damaged hash
// reads as a partly zero hash, a damaged signature stays empty.
commit decode_commit(const object_hash& hash, std::string_view content);

// The commit with the hash; "object not found" when there is none or the
// object is not a commit.
result<commit> read_commit(object_store& objects, const object_hash& hash);

// "commit <hash>\nAuthor: <name> <<email>>\nDate:   <date>\n\n<indented message>\n".
std::string describe_commit(const commit& c);

}  // namespace pull
