// Text formatting with the placeholders used in messages:
//   %s  a text as it stands, an error by its message, a number in decimal
//   %d  a decimal number
//   %q  a text in double quotes with backslash escapes
//   %v  a value's ordinary form; a list is "[a b c]"
//   %#U "U+", at least four upper-case hex digits, and for a printable
//       character a blank and the character in single quotes
//   %%  a percent sign
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace pull {

// "%q": double quotes, with escapes for quotes, backslashes, control and
// non-printable characters; bytes that are not UTF-8 as \xNN.
std::string quote(std::string_view text);

// "%#U" of one code point.
std::string code_point_text(char32_t c);

// "%v" of a list of texts.
std::string list_text(std::span<const std::string> items);

struct code_point {
  char32_t value;
};

class format_arg {
 public:
  format_arg(std::string_view s) : value_(s) {}
  format_arg(const char* s) : value_(std::string_view(s)) {}
  format_arg(const std::string& s) : value_(std::string_view(s)) {}
  format_arg(const error& e) : value_(std::string_view(e.message())) {}
  format_arg(long long n) : value_(static_cast<std::int64_t>(n)) {}
  format_arg(int n) : value_(static_cast<std::int64_t>(n)) {}
  format_arg(long n) : value_(static_cast<std::int64_t>(n)) {}
  format_arg(unsigned n) : value_(static_cast<std::uint64_t>(n)) {}
  format_arg(unsigned long n) : value_(static_cast<std::uint64_t>(n)) {}
  format_arg(unsigned long long n) : value_(static_cast<std::uint64_t>(n)) {}
  format_arg(code_point c) : value_(c) {}
  format_arg(std::span<const std::string> list) : value_(list) {}
  format_arg(const std::vector<std::string>& list) : value_(std::span<const std::string>(list)) {}

  using value_type =
      std::variant<std::string_view, std::int64_t, std::uint64_t, code_point, std::span<const std::string>>;
  const value_type& value() const { return value_; }

 private:
  value_type value_;
};

// Fills the placeholders of the pattern from the arguments, in order. A
// placeholder without an argument is left as it stands.
std::string format(std::string_view pattern, std::initializer_list<format_arg> args = {});

}  // namespace pull
