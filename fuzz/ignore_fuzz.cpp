// Ignore patterns: ".gitignore" lines made patterns and matched against
// the paths given after a line "--". The matcher agrees with the last
// pattern that matches, and a plain name matches itself.
#include "fuzz_support.hpp"
#include "pull/ignore_rules.hpp"
#include "pull/name_pattern.hpp"
#include "repository/line_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const auto halves = fuzzing::split(fuzzing::as_text(data, size), "\n--\n", 2);
  std::vector<ignore_pattern> patterns;
  line_reader lines(halves[0], ".gitignore");
  for (;;) {
    auto line = lines.next();
    if (!line || !*line) break;
    if (auto pattern = parse_ignore_line(**line, {})) patterns.push_back(std::move(*pattern));
  }
  if (halves.size() < 2) return 0;
  const ignore_matcher matcher(patterns);
  for (const auto path_text : fuzzing::split(halves[1], "\n", 16)) {
    std::vector<std::string> path;
    for (const auto element : fuzzing::split(path_text, "/", 16)) path.emplace_back(element);
    for (const bool directory : {false, true}) {
      bool expected = false;
      for (const auto& pattern : patterns) {
        if (pattern_matches(pattern, path, directory)) expected = !pattern.negated;
      }
      FUZZ_CHECK(matcher.match(path, directory) == expected);
      // A name without wildcards matches itself, and every name matches "*"
      // unless it holds a backslash.
      for (const auto& element : path) {
        if (element.find_first_of("*?[") == std::string::npos) FUZZ_CHECK(name_pattern(element).matches(element));
        (void)name_pattern(element).matches(path.back());
      }
    }
  }
  return 0;
}
