// Ignore rules: the patterns of a working tree's ".gitignore" files and the
// test of a path against them.
//
// A pattern applies below the directory whose ".gitignore" holds it. A plain
// pattern is one name, matched against every element of the path below that
// directory; a path pattern (one holding "/" before any trailing "/") is
// matched element by element from that directory down, "**" standing for any
// number of elements. A trailing "/" asks for a directory, a leading "!"
// keeps what the pattern matches. The last pattern that matches a path
// decides.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "pull/name_pattern.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

struct ignore_pattern {
  // The path elements of the directory whose ".gitignore" holds the
  // pattern; empty for the root's.
  std::vector<std::string> domain;
  // The pattern's text, without its marks, split at every "/".
  std::vector<name_pattern> elements;
  // The line began with "!".
  bool negated = false;
  // The text ended with "/".
  bool directory_only = false;
  // The text still holds a "/" once the marks are taken off.
  bool path_pattern = false;
};

// One ".gitignore" line as a pattern of the domain, or nothing for a comment
// (a line beginning with "#") and for a line that is empty or holds only
// white space. A leading "!" is taken off first; then trailing spaces, unless
// the text ends with a backslash and a space; then a trailing "/".
std::optional<ignore_pattern> parse_ignore_line(std::string_view line, std::vector<std::string> domain);

// The patterns of a working tree, in the order in which they count. From the
// root down, depth first, each directory's ".gitignore" comes before those
// beneath it, subdirectories in ascending name order; directories named
// ".git" and symbolic links are not entered. A ".gitignore" that can't be
// read gives no patterns; a line too long for the line reader ends that
// file's patterns silently. A directory that
// can't be listed fails the whole read with the listing's failure. The
// excluded patterns, lines of the root's domain, follow those of the files.
//
// `listed`, when given, gives the entries of directories already listed (by
// their elements from the root), in ascending byte order, or nothing for a
// directory the reader is to list itself; a ".gitignore" is then opened only
// where the listing holds one.
using directory_listings =
    std::function<std::optional<std::vector<platform::directory_entry>>(std::span<const std::string>)>;
result<std::vector<ignore_pattern>> read_ignore_patterns(const rooted_file_space& tree,
                                                         std::span<const std::string> excludes,
                                                         const directory_listings& listed = {});

// Whether the pattern matches the path, given as its elements from the
// working tree's root.
bool pattern_matches(const ignore_pattern& pattern, std::span<const std::string> path, bool is_directory);

class ignore_matcher {
 public:
  explicit ignore_matcher(std::vector<ignore_pattern> patterns);

  // True when the last pattern that matches the path is not negated; false
  // when none matches.
  bool match(std::span<const std::string> path, bool is_directory) const;

 private:
  std::vector<ignore_pattern> patterns_;
};

}  // namespace pull
