/*
 * Maps names given relative to a root directory onto platform paths and runs file operations on
 * them. Every operation resolves its names through full_path, which cleans "." and ".." and
 * refuses any name that would climb above the root. On platforms that separate with "/", a name
 * that needs no cleaning skips that work and is appended to a prefix built once in the
 * constructor. Operations that create entries first make missing parent directories inside the
 * root. Temporary files get random numbered names.
 */
#include "repository/rooted_file_space.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "platform/process.hpp"

namespace pull {

namespace {

// make_temporary_file gives up after this many names that already exist.
constexpr int temporary_name_tries = 10000;

// Both "/" and "\" separate elements on every platform.
bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> split_name(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running to size() inclusive closes the last element. "a//b/" splits into "a", "", "b" and "",
  // and an empty name splits into one empty part.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string join_elements(const std::vector<std::string_view>& elements, char separator) {
  std::string out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back(separator);
    out.append(elements[i]);
  }
  return out;
}

// A name that cleaning leaves as it is: elements separated by single "/",
// none of them empty, "." or "..", and no "\".
bool is_plain_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    // Any backslash, and any empty, "." or ".." element, sends the name down the cleaning route.
    // "a/b" passes; "/a", "a/" and "a//b" do not.
    if (i < name.size() && name[i] == '\\') return false;
    if (i < name.size() && name[i] != '/') continue;
    const std::string_view element = name.substr(start, i - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = i + 1;
  }
  return true;
}

std::string parent_of(std::string_view name) {
  // The parent is taken after cleaning. "a/./b/c" gives "a/b", and a one-element name gives "",
  // which is the root itself.
  auto elements = clean_name_elements(name);
  if (!elements.empty()) elements.pop_back();
  return join_elements(elements, '/');
}

}  // namespace

std::vector<std::string_view> clean_name_elements(std::string_view name) {
  std::vector<std::string_view> out;
  for (std::string_view e : split_name(name)) {
    if (e.empty() || e == ".") continue;
    // A ".." cancels the element before it, unless there is none or that element is itself an
    // uncancelled "..". So "a/../../b" gives "..", "b". Leading separators give empty elements,
    // which are dropped, so "/a" becomes "a" under the root.
    if (e == ".." && !out.empty() && out.back() != "..") {
      out.pop_back();
    } else {
      out.push_back(e);
    }
  }
  return out;
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view number = name.substr(prefix.size());
  // Up to 10 digits covers every uint32 value, the kind of number make_temporary_file appends to
  // its prefix.
  return !number.empty() && number.size() <= 10 &&
         std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

bool has_parent_element(std::string_view name) {
  for (std::string_view e : split_name(name)) {
    // Any ".." counts, even one that cleaning would cancel, as in "a/../b".
    if (e == "..") return true;
  }
  return false;
}

rooted_file_space::rooted_file_space(std::string root) : root_(std::move(root)) {
  // The fast path is set up only where "/" is the platform separator and the root is absolute.
  // Otherwise plain_prefix_ stays empty and every name is cleaned.
  if constexpr (platform::path_separator == '/') {
    if (!root_.empty() && platform::is_absolute_path(root_)) {
      plain_prefix_ = platform::clean_path(root_);
      if (plain_prefix_.back() != '/') plain_prefix_.push_back('/');
    }
  }
}

result<std::string> rooted_file_space::full_path(std::string_view name) const {
  // A plain name is the cleaned root, a separator and the name.
  if (!plain_prefix_.empty() && is_plain_name(name)) {
    std::string path;
    path.reserve(plain_prefix_.size() + name.size());
    path.append(plain_prefix_).append(name);
    return path;
  }
  const auto elements = clean_name_elements(name);
  // Any element left as ".." after cleaning would step above the root, the
  // lone ".." (the root's parent) included.
  if (!elements.empty() && elements.front() == "..") return fail("chroot boundary crossed");
  // A name that cleans to nothing, such as "" or "a/..", is the root itself.
  if (elements.empty()) return root_;
  // The cleaned elements are rejoined with the platform separator, so on "\" platforms "a/b"
  // becomes "a\b" under the root.
  return platform::join_path(root_, join_elements(elements, platform::path_separator));
}

result<platform::file> rooted_file_space::open(std::string_view name) const {
  return open_with_flags(name, platform::open_read, 0);
}

result<platform::file> rooted_file_space::create(std::string_view name) const {
  return open_with_flags(name, platform::open_read_write | platform::open_create | platform::open_truncate, 0666);
}

result<platform::file> rooted_file_space::open_with_flags(std::string_view name, unsigned flags,
                                                          std::uint32_t mode) const {
  TRY_ASSIGN(std::string path, full_path(name));
  auto opened = platform::open_file(path, flags, mode);
  // Only opens that create retry. A plain read that fails returns at once.
  if (opened || !(flags & platform::open_create)) return opened;
  // The parent directories are made only when the open has failed, which a
  // missing parent does; where making them fails, that failure is the one
  // reported, as when they are made before the open.
  TRY(make_directories(parent_of(name)));
  return platform::open_file(path, flags, mode);
}

result<platform::file_status> rooted_file_space::stat(std::string_view name) const {
  TRY_ASSIGN(std::string path, full_path(name));
  return platform::stat_path(path);
}

result<platform::file_status> rooted_file_space::link_stat(std::string_view name) const {
  TRY_ASSIGN(std::string path, full_path(name));
  return platform::link_stat_path(path);
}

result<std::vector<platform::directory_entry>> rooted_file_space::read_directory(std::string_view name) const {
  TRY_ASSIGN(std::string path, full_path(name));
  return platform::read_directory(path);
}

status rooted_file_space::make_directories(std::string_view name) const {
  TRY_ASSIGN(std::string path, full_path(name));
  return platform::make_directories(path);
}

status rooted_file_space::rename(std::string_view from, std::string_view to) const {
  TRY_ASSIGN(std::string from_path, full_path(from));
  // Both names are resolved before any directory is made, so a source outside the root fails
  // without creating the destination's parents.
  TRY_ASSIGN(std::string to_path, full_path(to));
  TRY(make_directories(parent_of(to)));
  return platform::rename_path(from_path, to_path);
}

status rooted_file_space::remove(std::string_view name) const {
  TRY_ASSIGN(std::string path, full_path(name));
  return platform::remove_path(path);
}

status rooted_file_space::sync_directory(std::string_view name) const {
  TRY_ASSIGN(std::string path, full_path(name));
  return platform::sync_directory(path);
}

status rooted_file_space::remove_all(std::string_view name) const {
  TRY_ASSIGN(std::string path, full_path(name));
  return platform::remove_tree(path);
}

result<temporary_file> rooted_file_space::make_temporary_file(std::string_view directory, std::string_view prefix,
                                                              std::uint32_t mode) const {
  TRY(make_directories(directory));
  // The directory is cleaned to "/"-separated form, so the returned name is relative to the root
  // and can be passed back to these methods.
  const std::string dir = join_elements(clean_name_elements(directory), '/');
  for (int attempt = 0; attempt < temporary_name_tries; ++attempt) {
    TRY_ASSIGN(std::uint32_t number, platform::random_number());
    std::string name = dir.empty() ? "" : dir + "/";
    name += prefix;
    name += std::to_string(number);
    TRY_ASSIGN(std::string path, full_path(name));
    auto f = platform::open_file(path, platform::open_read_write | platform::open_create | platform::open_exclusive,
                                 mode);
    if (f) return temporary_file{std::move(*f), std::move(name)};
    // Exclusive creation fails with errors::exist when the name is taken, which only leads to
    // another try. Any other failure ends the search.
    if (!f.error().is(errors::exist)) return fail(f.error());
  }
  return fail(format("temporary file in %s: no unused name found", {root_}));
}

status rooted_file_space::symbolic_link(std::string_view target, std::string_view link) const {
  TRY_ASSIGN(std::string link_path, full_path(link));
  // Only the link's own name is resolved against the root, and its parent directories are made
  // before the link.
  TRY(make_directories(parent_of(link)));
  // The target is stored as given, an absolute one too: it is the link's
  // content, and nothing is ever written through a link.
  std::string stored(target);
  if constexpr (platform::path_separator == '\\') {
    // On "\" platforms the target's "/" separators are turned into "\", so the stored text uses
    // the platform form.
    std::replace(stored.begin(), stored.end(), '/', '\\');
  }
  return platform::create_symbolic_link(stored, link_path);
}

result<std::string> rooted_file_space::read_link(std::string_view name) const {
  TRY_ASSIGN(std::string path, full_path(name));
  // The link content is returned as the platform reads it, with no conversion back to "/".
  return platform::read_symbolic_link(path);
}

}  // namespace pull
