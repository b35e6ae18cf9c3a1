#include "pull/name_pattern.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"

namespace pull {

namespace {

// Bytes outside valid UTF-8 are given values above every code point, so
// that each is a character equal only to itself.
constexpr char32_t first_stray_byte = 0x110000;

// The character at `pos`, moving `pos` past it.
char32_t next_character(std::string_view text, std::size_t& pos) {
  const decoded_rune rune = decode_utf8(text.substr(pos));
  const bool stray = rune.value == replacement_character && rune.width == 1;
  const char32_t value = stray ? first_stray_byte + static_cast<unsigned char>(text[pos]) : rune.value;
  pos += rune.width;
  return value;
}

// A class member or range end at `pos`, or nothing where the class is
// malformed.
std::optional<char32_t> class_member(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] == '-' || text[pos] == ']') return std::nullopt;
  return next_character(text, pos);
}

}  // namespace

name_pattern::name_pattern(std::string text) : text_(std::move(text)), tokens_(compile(text_)) {}

bool name_pattern::token::accepts(char32_t c) const {
  switch (kind) {
    case token_kind::character:
      return c == character;
    case token_kind::any_character:
    case token_kind::any_run:
      return c != '\\';
    case token_kind::character_class:
      break;
  }
  const bool in_class =
      std::ranges::any_of(ranges, [c](const character_range& r) { return r.low <= c && c <= r.high; });
  return in_class != negated;
}

std::optional<name_pattern::token> name_pattern::compile_class(std::string_view text, std::size_t& pos) {
  token t{token_kind::character_class};
  if (pos < text.size() && text[pos] == '^') {
    t.negated = true;
    ++pos;
  }
  for (;;) {
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == ']' && !t.ranges.empty()) {
      ++pos;
      return t;
    }
    const std::optional<char32_t> low = class_member(text, pos);
    if (!low) return std::nullopt;
    std::optional<char32_t> high = low;
    if (pos < text.size() && text[pos] == '-') {
      ++pos;
      high = class_member(text, pos);
      if (!high) return std::nullopt;
    }
    t.ranges.push_back({*low, *high});
  }
}

std::optional<std::vector<name_pattern::token>> name_pattern::compile(std::string_view text) {
  std::vector<token> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_character(text, pos);
    if (c == '*') {
      tokens.push_back({token_kind::any_run});
    } else if (c == '?') {
      tokens.push_back({token_kind::any_character});
    } else if (c == '[') {
      std::optional<token> t = compile_class(text, pos);
      if (!t) return std::nullopt;
      tokens.push_back(std::move(*t));
    } else {
      tokens.push_back({token_kind::character, c});
    }
  }
  return tokens;
}

// Runs the pattern as an automaton whose states are the positions between
// its tokens, keeping every state reachable after each character of the
// name; a run stays in its state or is skipped at no cost.
bool name_pattern::matches(std::string_view name) const {
  if (!tokens_) return false;
  const std::vector<token>& tokens = *tokens_;
  const auto skip_runs = [&tokens](std::vector<char>& states) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (states[i] && tokens[i].kind == token_kind::any_run) states[i + 1] = 1;
    }
  };
  std::vector<char> states(tokens.size() + 1, 0);
  std::vector<char> next(tokens.size() + 1, 0);
  states[0] = 1;
  skip_runs(states);
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t c = next_character(name, pos);
    std::ranges::fill(next, 0);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!states[i] || !tokens[i].accepts(c)) continue;
      next[tokens[i].kind == token_kind::any_run ? i : i + 1] = 1;
    }
    skip_runs(next);
    std::swap(states, next);
    if (std::ranges::none_of(states, [](char s) { return s != 0; })) return false;
  }
  return states.back() != 0;
}

}  // namespace pull
