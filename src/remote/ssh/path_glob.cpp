#include "remote/ssh/path_glob.hpp"

#include <algorithm>

#include "platform/file_system.hpp"

namespace pull::ssh {

namespace {

#ifdef _WIN32
constexpr bool backslash_quotes = false;
#else
constexpr bool backslash_quotes = true;
#endif

bool is_separator(char c) { return c == '/' || c == platform::path_separator; }

error bad_pattern() { return error("syntax error in pattern"); }

bool has_meta(std::string_view pattern) {
  for (const char c : pattern) {
    if (c == '*' || c == '?' || c == '[' || (backslash_quotes && c == '\\')) return true;
  }
  return false;
}

// Matches a class starting after its "[" against one character (or, with no
// character, only checks its syntax). Gives the position after the "]".
result<std::size_t> match_class(std::string_view pattern, std::size_t i, int c, bool& matched) {
  bool negated = false;
  if (i < pattern.size() && pattern[i] == '^') {
    negated = true;
    ++i;
  }
  bool found = false;
  std::size_t items = 0;
  for (;;) {
    if (i < pattern.size() && pattern[i] == ']' && items > 0) {
      ++i;
      break;
    }
    auto one = [&](int& out) -> status {
      if (i >= pattern.size()) return fail(bad_pattern());
      char ch = pattern[i];
      if (ch == '-' || ch == ']') return fail(bad_pattern());
      if (backslash_quotes && ch == '\\') {
        ++i;
        if (i >= pattern.size()) return fail(bad_pattern());
        ch = pattern[i];
      }
      ++i;
      out = static_cast<unsigned char>(ch);
      return {};
    };
    int low = 0;
    TRY(one(low));
    int high = low;
    if (i < pattern.size() && pattern[i] == '-') {
      ++i;
      TRY(one(high));
    }
    if (low <= c && c <= high) found = true;
    ++items;
  }
  matched = c >= 0 && found != negated;
  return i;
}

// Checks the whole pattern's syntax.
status check_pattern(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size();) {
    const char ch = pattern[i];
    if (ch == '[') {
      bool ignored = false;
      TRY_ASSIGN(i, match_class(pattern, i + 1, -1, ignored));
    } else if (backslash_quotes && ch == '\\') {
      if (i + 1 >= pattern.size()) return fail(bad_pattern());
      i += 2;
    } else {
      ++i;
    }
  }
  return {};
}

// One step of a pattern: a run of "*", "?", a class (from after its "[" to
// after its "]"; one that does not parse matches nothing) or one literal
// character.
struct pattern_step {
  enum kind_t { star, any, char_class, bad_class, literal } kind;
  std::size_t class_start = 0;
  char character = 0;
};

std::vector<pattern_step> steps_of(std::string_view pattern) {
  std::vector<pattern_step> steps;
  for (std::size_t p = 0; p < pattern.size();) {
    const char ch = pattern[p];
    if (ch == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      steps.push_back({pattern_step::star});
    } else if (ch == '?') {
      steps.push_back({pattern_step::any});
      ++p;
    } else if (ch == '[') {
      bool ignored = false;
      auto next = match_class(pattern, p + 1, -1, ignored);
      if (!next) {
        // Nothing after a class that matches nothing can be reached.
        steps.push_back({pattern_step::bad_class});
        break;
      }
      steps.push_back({pattern_step::char_class, p + 1});
      p = *next;
    } else if (backslash_quotes && ch == '\\') {
      // A final "\" quotes nothing, and no name character matches it.
      if (p + 1 == pattern.size()) {
        steps.push_back({pattern_step::bad_class});
        break;
      }
      steps.push_back({pattern_step::literal, 0, pattern[p + 1]});
      p += 2;
    } else {
      steps.push_back({pattern_step::literal, 0, ch});
      ++p;
    }
  }
  return steps;
}

// Whether the name matches the pattern as a whole: every step taken in turn
// by the set of steps the name's characters so far can have reached, so
// that the time grows with the product of the two lengths, however many
// "*" the pattern holds. "*" and "?" take no separator, nor does a class.
bool name_matches(std::string_view pattern, std::string_view name) {
  const std::vector<pattern_step> steps = steps_of(pattern);
  // reached[i]: the characters so far can be matched by the steps before i.
  std::vector<char> reached(steps.size() + 1, 0);
  std::vector<char> next(steps.size() + 1, 0);
  // A "*" may also match nothing, so reaching it reaches the step after it.
  const auto close = [&](std::vector<char>& set) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (set[i] && steps[i].kind == pattern_step::star) set[i + 1] = 1;
    }
  };
  reached[0] = 1;
  close(reached);
  for (const char ch : name) {
    std::fill(next.begin(), next.end(), 0);
    const bool separator = is_separator(ch);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!reached[i]) continue;
      const pattern_step& step = steps[i];
      switch (step.kind) {
        case pattern_step::star:
          if (!separator) next[i] = 1;
          break;
        case pattern_step::any:
          if (!separator) next[i + 1] = 1;
          break;
        case pattern_step::char_class: {
          bool matched = false;
          if (match_class(pattern, step.class_start, separator ? -1 : static_cast<unsigned char>(ch), matched) && matched) {
            next[i + 1] = 1;
          }
          break;
        }
        case pattern_step::bad_class:
          break;
        case pattern_step::literal:
          if (step.character == ch) next[i + 1] = 1;
          break;
      }
    }
    close(next);
    std::swap(reached, next);
  }
  return reached[steps.size()] != 0;
}

// Splits after the last separator: the directory (without the trailing
// separator, "." when there is none) and the last element.
std::pair<std::string, std::string> split_last(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1])) --i;
  std::size_t end = i;
  while (end > 1 && is_separator(path[end - 1])) --end;
  return {end == 0 ? std::string(".") : std::string(path.substr(0, end)), std::string(path.substr(i))};
}

void glob_in(const std::string& dir, std::string_view pattern, std::vector<std::string>& matches) {
  auto entries = platform::read_directory(dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (name_matches(pattern, entry.name)) matches.push_back(platform::join_path(dir, entry.name));
  }
}

result<std::vector<std::string>> glob_checked(std::string_view pattern, int depth) {
  if (!has_meta(pattern)) {
    if (!platform::link_stat_path(std::string(pattern))) return std::vector<std::string>{};
    return std::vector<std::string>{std::string(pattern)};
  }
  auto [dir, file] = split_last(pattern);
  std::vector<std::string> matches;
  if (!has_meta(dir)) {
    glob_in(dir, file, matches);
    return matches;
  }
  if (dir == pattern || depth > 64) return fail(bad_pattern());
  TRY_ASSIGN(const auto dirs, glob_checked(dir, depth + 1));
  for (const auto& d : dirs) glob_in(d, file, matches);
  return matches;
}

}  // namespace

result<bool> match_path_element(std::string_view pattern, std::string_view name) {
  TRY(check_pattern(pattern));
  return name_matches(pattern, name);
}

result<std::vector<std::string>> glob_paths(std::string_view pattern) {
  TRY(check_pattern(pattern));
  return glob_checked(pattern, 0);
}

}  // namespace pull::ssh
