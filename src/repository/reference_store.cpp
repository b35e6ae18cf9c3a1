/*
 * Reads and writes references and the shallow list through a rooted file space, keeping no state
 * between calls. A lookup tries the loose file first and falls back to parsing "packed-refs".
 * Listing walks "refs" recursively, adds the packed entries whose names were not seen, then HEAD.
 * Writes touch only loose files through replace_file, after a name check and, for
 * check_and_set_reference, a comparison of the current hash.
 */
#include "repository/reference_store.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/format.hpp"
#include "base/hex.hpp"
#include "repository/file_io.hpp"
#include "repository/line_reader.hpp"

namespace pull {

namespace {

constexpr std::string_view packed_refs_name = "packed-refs";
constexpr std::string_view shallow_name = "shallow";

// No reference name, wherever it came from, may lead a write outside the
// references' own paths.
status check_writable_name(std::string_view name) {
  if (has_parent_element(name)) return fail(format("invalid reference name %q: it has a \"..\" element", {name}));
  return {};
}

result<std::optional<reference>> parse_packed_line(std::string_view line) {
  // Blank, comment and peeled lines yield no entry and no failure.
  if (line.empty() || line.front() == '#' || line.front() == '^') return std::optional<reference>();
  const auto blank = line.find(' ');
  // There must be exactly one blank, neither first nor last: "h refs/x" parses, while "h  refs/x"
  // or "h " fails.
  if (blank == std::string_view::npos || blank == 0 || blank + 1 == line.size() ||
      line.find(' ', blank + 1) != std::string_view::npos) {
    return fail("malformed packed-ref");
  }
  return reference::hash_reference(std::string(line.substr(blank + 1)), hash_from_hex(line.substr(0, blank)));
}

}  // namespace

result<std::vector<reference>> parse_packed_refs(std::string_view bytes, std::string source) {
  std::vector<reference> refs;
  line_reader lines(bytes, std::move(source));
  for (;;) {
    TRY_ASSIGN(auto line, lines.next());
    // A line reader giving no line means the bytes are used up.
    if (!line) return refs;
    TRY_ASSIGN(auto entry, parse_packed_line(*line));
    if (entry) refs.push_back(std::move(*entry));
  }
}

shallow_list parse_shallow(std::string_view bytes, std::string source) {
  shallow_list list;
  line_reader lines(bytes, std::move(source));
  for (;;) {
    auto line = lines.next();
    if (!line) {
      // A read failure keeps the hashes gathered so far and records the error beside them.
      list.failure = line.error();
      return list;
    }
    if (!*line) return list;
    list.hashes.push_back(hash_from_hex(**line));
  }
}

result<reference> reference_store::read_loose(std::string_view name) const {
  TRY_ASSIGN(auto st, files_.stat(name));
  // A directory at the name fails here, which read_reference then answers from "packed-refs".
  if (st.kind == platform::file_kind::directory) return fail("reference path is a directory");
  TRY_ASSIGN(const std::string text, read_file(files_, name));
  return reference_from_text(name, text);
}

result<std::vector<reference>> reference_store::read_packed() const {
  // The full path only names the file in parse failures; without the file there are no packed
  // references.
  TRY_ASSIGN(const std::string path, files_.full_path(packed_refs_name));
  TRY_ASSIGN(const std::optional<std::string> bytes, read_optional_file(files_, packed_refs_name));
  if (!bytes) return std::vector<reference>();
  return parse_packed_refs(*bytes, path);
}

result<reference> reference_store::read_reference(std::string_view name) const {
  // A loose file that can be read wins; any failure to read it leaves the
  // answer to "packed-refs".
  if (auto loose = read_loose(name)) return loose;
  TRY_ASSIGN(auto packed, read_packed());
  for (auto& ref : packed) {
    if (ref.name == name) return std::move(ref);
  }
  return fail(errors::reference_not_found);
}

result<reference> reference_store::resolve_reference(std::string_view name) const {
  TRY_ASSIGN(reference ref, read_reference(name));
  // The first symbolic read is followed with a count of 0, so up to 1025 targets are read; a cycle
  // such as a reference naming itself ends in the recursion failure instead of looping.
  for (int followed = 0; ref.symbolic; ++followed) {
    if (followed == max_symbolic_depth) return fail(errors::max_recursion_level);
    TRY_ASSIGN(ref, read_reference(ref.target));
  }
  return ref;
}

status reference_store::list_loose(const std::string& directory, std::vector<reference>& out) const {
  auto entries = files_.read_directory(directory);
  if (!entries) {
    // A missing directory adds nothing, so a repository without "refs" lists only packed
    // references and HEAD.
    if (entries.error().is(errors::not_exist)) return {};
    return fail(entries.error());
  }
  for (const auto& entry : *entries) {
    // Names are built from the walked path, so every listed name begins with "refs/".
    const std::string name = directory + "/" + entry.name;
    if (entry.kind == platform::file_kind::directory) {
      TRY(list_loose(name, out));
      continue;
    }
    auto ref = read_loose(name);
    if (!ref) {
      // A file that vanished since the listing adds nothing.
      if (ref.error().is(errors::not_exist)) continue;
      return fail(ref.error());
    }
    out.push_back(std::move(*ref));
  }
  return {};
}

result<std::vector<reference>> reference_store::list_references() const {
  std::vector<reference> refs;
  TRY(list_loose("refs", refs));
  // A loose reference hides a packed one of the same name.
  std::unordered_set<std::string> seen;
  for (const auto& ref : refs) seen.insert(ref.name);
  TRY_ASSIGN(auto packed, read_packed());
  for (auto& ref : packed) {
    if (seen.insert(ref.name).second) refs.push_back(std::move(ref));
  }
  // HEAD skips the duplicate check; a missing HEAD is simply left out, while any other failure
  // stops the listing.
  auto head = read_loose("HEAD");
  if (head) {
    refs.push_back(std::move(*head));
  } else if (!head.error().is(errors::not_exist)) {
    return fail(head.error());
  }
  return refs;
}

status reference_store::set_reference(const reference& ref) const { return write_loose(ref, std::nullopt); }

status reference_store::check_and_set_reference(const reference& ref, const std::optional<reference>& expected) const {
  return write_loose(ref, expected);
}

status reference_store::write_loose(const reference& ref, const std::optional<reference>& expected) const {
  // The name check comes before any read, so a bad name never reaches the file system.
  TRY(check_writable_name(ref.name));
  if (expected) {
    // Without a loose file nothing is compared: the new one appears whole.
    TRY_ASSIGN(const std::optional<std::string> text, read_optional_file(files_, ref.name));
    // Only hashes are compared; a symbolic reference counts as the zero hash.
    if (text && reference_from_text(ref.name, *text).hash != expected->hash) {
      return fail("reference has changed concurrently");
    }
  }
  return replace_file(files_, ref.name, ref.file_text());
}

shallow_list reference_store::read_shallow() const {
  auto path = files_.full_path(shallow_name);
  // Path and read failures give an empty list carrying the error; a missing file gives an empty
  // list with no failure.
  if (!path) return {{}, path.error()};
  auto bytes = read_optional_file(files_, shallow_name);
  if (!bytes) return {{}, bytes.error()};
  if (!*bytes) return {};
  return parse_shallow(**bytes, *path);
}

status reference_store::write_shallow(std::span<const object_hash> hashes) const {
  std::string content;
  // An empty span writes an empty file rather than removing it.
  for (const auto& h : hashes) content += h.hex() + "\n";
  return replace_file(files_, shallow_name, content);
}

status reference_store::initialize_store() const {
  for (std::string_view dir : {"objects/info", "objects/pack", "refs/heads", "refs/tags"}) {
    auto st = files_.stat(dir);
    if (st) continue;
    // An existing path is kept; only a "not exist" answer leads to creating it, and any other stat
    // failure stops the setup.
    if (!st.error().is(errors::not_exist)) return fail(st.error());
    TRY(files_.make_directories(dir));
  }
  return {};
}

}  // namespace pull
