/*
 * Reads ".gitignore" patterns from a working tree and tests paths against them.
 * read_ignore_patterns walks the directories depth first and collects the patterns in the order
 * they count; parse_ignore_line turns each line into a pattern bound to its directory.
 * pattern_matches strips the pattern's domain from the path and passes the rest to name_matches or
 * path_matches. ignore_matcher tries the patterns from the last one back, so the last match
 * decides.
 */
#include "pull/ignore_rules.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "repository/file_io.hpp"
#include "repository/line_reader.hpp"

namespace pull {

namespace {

constexpr std::string_view ignore_file_name = ".gitignore";

// Joins each element and the name with "/": an empty name gives the directory followed by "/", and
// for the root it gives just the name.
std::string name_below(const std::vector<std::string>& directory, std::string_view name) {
  std::string out;
  for (const std::string& element : directory) out.append(element).push_back('/');
  return out.append(name);
}

// Splitting keeps empty pieces: "a//b" gives a, "", b, a leading "/" gives a first empty element,
// and an empty text gives one empty element.
std::vector<name_pattern> split_elements(std::string_view text) {
  std::vector<name_pattern> elements;
  for (;;) {
    const std::size_t slash = text.find('/');
    elements.emplace_back(std::string(text.substr(0, slash)));
    if (slash == std::string_view::npos) return elements;
    text.remove_prefix(slash + 1);
  }
}

// Whether an entry of a listing is the one that opening ".gitignore" finds.
bool is_ignore_file(std::string_view name) {
  // Only the listed name's ASCII capitals are lowered, which is enough because ".gitignore" is all
  // lower case.
  if (!platform::file_names_ignore_case) return name == ignore_file_name;
  return std::ranges::equal(name, ignore_file_name,
                            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// Appends the patterns of the directory's ".gitignore".
void read_ignore_file(const rooted_file_space& tree, const std::vector<std::string>& directory,
                      std::vector<ignore_pattern>& patterns) {
  const std::string name = name_below(directory, ignore_file_name);
  result<std::string> bytes = read_file(tree, name);
  // A file that can't be read adds no patterns.
  if (!bytes) return;
  line_reader reader(*bytes, tree.full_path(name).value_or(name));
  for (;;) {
    result<std::optional<std::string>> line = reader.next();
    // Both a reader failure and the end of the file stop this file's patterns without an error.
    if (!line || !*line) return;
    if (auto pattern = parse_ignore_line(**line, directory)) patterns.push_back(std::move(*pattern));
  }
}

// A plain pattern: the first element of the rest that matches decides.
bool name_matches(const ignore_pattern& pattern, std::span<const std::string> rest, bool is_directory) {
  const name_pattern& element = pattern.elements.front();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (!element.matches(rest[i])) continue;
    // The first element that matches decides. A match on the last element names the path itself,
    // so a directory-only pattern then needs is_directory. A match on an earlier element is a
    // directory above the path and counts either way: "build/" matches a/build/x.
    const bool names_the_path = i + 1 == rest.size();
    return !(pattern.directory_only && names_the_path) || is_directory;
  }
  return false;
}

// A path pattern: its elements are taken in order against the rest's from
// the left; after "**", the rest's elements are used up until one matches
// the next pattern element.
bool path_matches(const ignore_pattern& pattern, std::span<const std::string> rest, bool is_directory) {
  bool matched = false;
  bool after_any_levels = false;
  std::size_t next = 0;
  for (std::size_t k = 0; k < pattern.elements.size(); ++k) {
    const name_pattern& element = pattern.elements[k];
    const std::string& text = element.text();
    // An empty element, as a leading "/" or "//" gives, consumes no path element and cancels a
    // preceding "**".
    if (text.empty()) {
      after_any_levels = false;
      continue;
    }
    if (text == "**") {
      // A trailing "**" accepts whatever remains, so the result is whatever matched holds at this
      // point.
      if (k + 1 == pattern.elements.size()) break;
      after_any_levels = true;
      continue;
    }
    // An element that holds "**" among other text fails the whole pattern, and so does a pattern
    // element left over once the path's elements are used up.
    if (text.contains("**") || next == rest.size()) return false;
    if (after_any_levels) {
      after_any_levels = false;
      matched = false;
      while (next < rest.size() && !matched) matched = element.matches(rest[next++]);
    } else {
      if (!element.matches(rest[next])) return false;
      ++next;
      matched = true;
    }
  }
  // When the pattern's last element met the path's last element, a directory-only pattern needs a
  // directory.
  if (pattern.directory_only && next == rest.size() && !is_directory) return false;
  return matched;
}

}  // namespace

std::optional<ignore_pattern> parse_ignore_line(std::string_view line, std::vector<std::string> domain) {
  if (line.starts_with('#') || trim_space(line).empty()) return std::nullopt;
  ignore_pattern pattern;
  pattern.domain = std::move(domain);
  std::string_view text = line;
  if (text.starts_with('!')) {
    pattern.negated = true;
    text.remove_prefix(1);
  }
  // A text that ends with a backslash and a space keeps every trailing space.
  if (!text.ends_with("\\ ")) {
    while (text.ends_with(' ')) text.remove_suffix(1);
  }
  if (text.ends_with('/')) {
    pattern.directory_only = true;
    text.remove_suffix(1);
  }
  // Tested after the trailing "/" is removed, so "build/" stays a plain name pattern while
  // "/build" and "a/b" become path patterns.
  pattern.path_pattern = text.contains('/');
  pattern.elements = split_elements(text);
  return pattern;
}

result<std::vector<ignore_pattern>> read_ignore_patterns(const rooted_file_space& tree,
                                                         std::span<const std::string> excludes,
                                                         const directory_listings& listed) {
  std::vector<ignore_pattern> patterns;
  // Directories still to read, the next one last.
  std::vector<std::vector<std::string>> pending{{}};
  while (!pending.empty()) {
    const std::vector<std::string> directory = std::move(pending.back());
    pending.pop_back();
    std::optional<std::vector<platform::directory_entry>> given;
    if (listed) given = listed(directory);
    std::vector<platform::directory_entry> entries;
    if (given) {
      entries = std::move(*given);
      // Without an entry of that name the file can't be opened.
      if (std::ranges::any_of(entries, [](const platform::directory_entry& e) { return is_ignore_file(e.name); })) {
        read_ignore_file(tree, directory, patterns);
      }
    } else {
      read_ignore_file(tree, directory, patterns);
      // The root is listed as "", and any other directory as its path followed by "/"; a listing
      // failure ends the whole read.
      TRY_ASSIGN(entries, tree.read_directory(name_below(directory, "")));
    }
    // Pushing in reverse leaves the first entry on top, so subdirectories are taken in listing
    // order, each whole subtree before the next. Links are not of directory kind and are not
    // entered.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (entry->kind != platform::file_kind::directory || entry->name == ".git") continue;
      pending.push_back(directory);
      pending.back().push_back(entry->name);
    }
  }
  // The excludes come last, so they override every file's patterns; they belong to the root's
  // domain.
  for (const std::string& line : excludes) {
    if (auto pattern = parse_ignore_line(line, {})) patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

bool pattern_matches(const ignore_pattern& pattern, std::span<const std::string> path, bool is_directory) {
  // The path must be strictly longer than the domain, so a ".gitignore" never matches its own
  // directory.
  if (path.size() <= pattern.domain.size() || !std::ranges::equal(pattern.domain, path.first(pattern.domain.size()))) {
    return false;
  }
  const std::span<const std::string> rest = path.subspan(pattern.domain.size());
  return pattern.path_pattern ? path_matches(pattern, rest, is_directory) : name_matches(pattern, rest, is_directory);
}

ignore_matcher::ignore_matcher(std::vector<ignore_pattern> patterns) : patterns_(std::move(patterns)) {}

bool ignore_matcher::match(std::span<const std::string> path, bool is_directory) const {
  for (auto pattern = patterns_.rbegin(); pattern != patterns_.rend(); ++pattern) {
    if (pattern_matches(*pattern, path, is_directory)) return !pattern->negated;
  }
  return false;
}

}  // namespace pull
