// A wildcard pattern for one name, a single element of a path.
//
// "*" matches any run of characters and "?" any one character, neither of
// them a backslash; "[" opens a class that "]" closes, holding characters
// and ranges written lo-hi, a "^" right after the "[" negating it. A
// backslash is an ordinary character, never an escape, and every other
// character matches itself, letter case counting. The whole name must be
// matched. Characters are UTF-8 code points; a byte that is not part of a
// valid sequence is a character of its own.
//
// A malformed pattern (a class never closed, or a class member or range end
// that is "-" or "]") matches nothing.
//
// Matching runs in time proportional to the name's length times the
// pattern's, whatever the pattern holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pull {

class name_pattern {
 public:
  explicit name_pattern(std::string text);

  const std::string& text() const { return text_; }
  bool matches(std::string_view name) const;

 private:
  enum class token_kind { character, any_character, any_run, character_class };
  struct character_range {
    char32_t low;
    char32_t high;
  };
  struct token {
    token_kind kind;
    char32_t character = 0;
    bool negated = false;
    std::vector<character_range> ranges = {};

    bool accepts(char32_t c) const;
  };

  static std::optional<std::vector<token>> compile(std::string_view text);
  // The class whose "[" lies just before `pos`, moving `pos` past its "]".
  static std::optional<token> compile_class(std::string_view text, std::size_t& pos);

  std::string text_;
  // Nothing for a malformed pattern.
  std::optional<std::vector<token>> tokens_;
};

}  // namespace pull
