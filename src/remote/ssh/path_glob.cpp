#include "remote/ssh/path_glob.hpp"

#include "platform/file_system.hpp"

namespace pull {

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

bool match_from(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n) {
  while (p < pattern.size()) {
    const char ch = pattern[p];
    if (ch == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      for (std::size_t k = n; k <= name.size(); ++k) {
        if (k > n && is_separator(name[k - 1])) break;
        if (match_from(pattern, p, name, k)) return true;
      }
      return false;
    }
    if (n >= name.size()) return false;
    const unsigned char c = static_cast<unsigned char>(name[n]);
    if (ch == '?') {
      if (is_separator(name[n])) return false;
      ++p;
    } else if (ch == '[') {
      bool matched = false;
      auto next = match_class(pattern, p + 1, is_separator(name[n]) ? -1 : c, matched);
      if (!next || !matched) return false;
      p = *next;
    } else {
      char literal = ch;
      if (backslash_quotes && ch == '\\') literal = pattern[++p];
      if (literal != name[n]) return false;
      ++p;
    }
    ++n;
  }
  return n == name.size();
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
    if (match_from(pattern, 0, entry.name, 0)) matches.push_back(platform::join_path(dir, entry.name));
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
  return match_from(pattern, 0, name, 0);
}

result<std::vector<std::string>> glob_paths(std::string_view pattern) {
  TRY(check_pattern(pattern));
  return glob_checked(pattern, 0);
}

}  // namespace pull
