// Packs made by hand, entry by entry, for every test that needs a pack no
// git command makes: the entries' headers, zlib data and deltas, whole
// packs, and a small pack of a blob, two deltas on it (an offset and a
// reference delta) and a commit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/object_hash.hpp"
#include "repository/object.hpp"
#include "support/byte_fields.hpp"
#include "support/zlib_streams.hpp"

namespace pull::testing {

inline std::string entry_header(unsigned type, std::uint64_t size) {
  std::string out(1, static_cast<char>(type << 4 | (size & 0x0f)));
  for (size >>= 4; size != 0; size >>= 7) {
    out.back() = static_cast<char>(out.back() | 0x80);
    out.push_back(static_cast<char>(size & 0x7f));
  }
  return out;
}

// An offset delta's distance back to its base.
inline std::string distance(std::uint64_t d) {
  std::string out(1, static_cast<char>(d & 0x7f));
  while (d >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (--d & 0x7f)));
  return out;
}

// A delta that builds `result` by inserting it whole.
inline std::string delta_to(std::string_view base, std::string_view result) {
  auto length = [](std::uint64_t n) {
    std::string out;
    for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>(0x80 | (n & 0x7f)));
    return out + static_cast<char>(n);
  };
  std::string out = length(base.size()) + length(result.size());
  for (std::size_t at = 0; at < result.size(); at += 127) {
    const std::string_view piece = result.substr(at, 127);
    out += static_cast<char>(piece.size());
    out += piece;
  }
  return out;
}

// How an entry's data is made a zlib stream: deflated (zlib_of), or one
// stored block (stored_zlib).
using zlib_maker = std::string (*)(std::string_view);

inline std::string entry(unsigned type, std::string_view data, zlib_maker zlib = zlib_of) {
  return entry_header(type, data.size()) + zlib(data);
}
inline std::string ofs_entry(std::uint64_t d, std::string_view delta, zlib_maker zlib = zlib_of) {
  return entry_header(6, delta.size()) + distance(d) + zlib(delta);
}
inline std::string ref_entry(const object_hash& base, std::string_view delta, zlib_maker zlib = zlib_of) {
  return entry_header(7, delta.size()) + name_bytes(base) + zlib(delta);
}

inline std::string pack_head(std::uint32_t count, std::uint32_t version = 2) { return "PACK" + be32(version) + be32(count); }
// A pack of the entries: its header, the entries and its trailer.
inline std::string pack_of(const std::vector<std::string>& entries) {
  std::string body = pack_head(static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) body += e;
  return with_trailer(body);
}

inline const std::string base_content = "the base object's content\n";
inline const std::string derived_content = "derived from the base\n";
inline const std::string twice_derived_content = "derived from the derived object\n";
inline const object_hash base_name = hash_object(object_type::blob, base_content);
inline const object_hash derived_name = hash_object(object_type::blob, derived_content);
inline const std::string base_entry = entry(3, base_content);  // at offset 12
inline const std::string derived_entry = ofs_entry(base_entry.size(), delta_to(base_content, derived_content));
// A reference delta whose base is itself a delta.
inline const std::string twice_derived_entry = ref_entry(derived_name, delta_to(derived_content, twice_derived_content));
inline const std::string commit_content = "tree " + std::string(40, '0') + "\n";
inline const std::string small_pack = pack_of({base_entry, derived_entry, twice_derived_entry, entry(1, commit_content)});

// Builds a pack entry by entry, knowing where each one starts.
class pack_builder {
 public:
  std::size_t add(const std::string& bytes) {
    offsets_.push_back(12 + body_.size());
    body_ += bytes;
    return offsets_.size() - 1;
  }
  std::size_t blob(std::string_view content) { return add(entry(3, content)); }
  // An offset delta on the entry `base`.
  std::size_t ofs(std::size_t base, std::string_view delta) { return add(ofs_entry(12 + body_.size() - offsets_[base], delta)); }
  std::size_t ref(const object_hash& base, std::string_view delta) { return add(ref_entry(base, delta)); }
  std::string pack() const { return with_trailer(pack_head(static_cast<std::uint32_t>(offsets_.size())) + body_); }

 private:
  std::string body_;
  std::vector<std::uint64_t> offsets_;
};

}  // namespace pull::testing
