#include "repository/config_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "base/unicode.hpp"

namespace pull {

namespace {

constexpr char32_t end_of_text = 0xFFFFFFFF;
// A variable before the first section header.
constexpr std::string_view no_section = "expected section header";

// A character fault: its text and the offset of the byte it is about.
struct fault {
  std::size_t offset;
  std::string text;
};

enum class token_kind { end, line_end, comment, left_bracket, right_bracket, equals, quoted, name, value, illegal };

struct token {
  token_kind kind;
  std::size_t offset;  // of the token's first byte
  std::string text;    // a name, or a quoted text or value with its quotes and escapes resolved
};

bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_name_char(char32_t c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '-'; }

// Which characters may follow a backslash.
enum class escapes { name, value };

// "<line>:<column>" of a byte offset: lines count line feeds from 1, the
// column counts bytes from the start of the line from 1.
std::string position_text(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return format("%d:%d", {line, offset - line_start + 1});
}

// Splits the text into tokens, one character at a time, collecting the
// character faults met on the way. The scanner stands on one character;
// stepping onto a character checks its encoding.
class scanner {
 public:
  explicit scanner(std::string_view text) : text_(text) { step_to(0); }

  // The next token after blanks.
  token next_token();
  // The value after "=": blanks skipped, up to the line end, a comment
  // outside quotes, or the end of the text.
  token next_value();

  const std::vector<fault>& faults() const { return faults_; }

 private:
  bool at_end() const { return offset_ == text_.size(); }
  std::string_view current_bytes() const { return text_.substr(offset_, width_); }
  void step_to(std::size_t offset);
  void advance() { step_to(offset_ + width_); }
  void add_fault(std::size_t offset, std::string text) { faults_.push_back({offset, std::move(text)}); }
  void skip_blanks();
  bool at_line_end() const;
  void skip_line_end();

  token read_name(std::size_t start);
  token read_quoted(std::size_t start);
  token read_comment(std::size_t start);
  void read_escape(std::string& out, escapes allowed);

  std::string_view text_;
  std::size_t offset_ = 0;
  std::size_t width_ = 0;
  char32_t ch_ = end_of_text;
  std::vector<fault> faults_;
};

void scanner::step_to(std::size_t offset) {
  offset_ = offset;
  if (at_end()) {
    width_ = 0;
    ch_ = end_of_text;
    return;
  }
  const decoded_rune r = decode_utf8(text_.substr(offset));
  width_ = r.width;
  ch_ = r.value;
  if (text_[offset] == '\0') {
    add_fault(offset, "illegal character NUL");
  } else if (r.value == replacement_character && r.width == 1) {
    add_fault(offset, "illegal UTF-8 encoding");
  }
}

void scanner::skip_blanks() {
  while (is_blank(ch_)) advance();
}

bool scanner::at_line_end() const {
  return ch_ == '\n' || (ch_ == '\r' && offset_ + 1 < text_.size() && text_[offset_ + 1] == '\n');
}

void scanner::skip_line_end() {
  if (ch_ == '\r') advance();
  advance();
}

token scanner::next_token() {
  skip_blanks();
  const std::size_t start = offset_;
  const char32_t c = ch_;
  if (at_end()) return {token_kind::end, start, {}};
  if (is_letter(c)) return read_name(start);
  if (c == '"') return read_quoted(start);
  if (c == '#' || c == ';') return read_comment(start);
  advance();
  switch (c) {
    case '\n': return {token_kind::line_end, start, {}};
    case '[': return {token_kind::left_bracket, start, {}};
    case ']': return {token_kind::right_bracket, start, {}};
    case '=': return {token_kind::equals, start, {}};
    default: break;
  }
  add_fault(start, format("illegal character %#U", {code_point{c}}));
  return {token_kind::illegal, start, {}};
}

token scanner::read_name(std::size_t start) {
  std::string name;
  while (is_name_char(ch_)) {
    name += current_bytes();
    advance();
  }
  return {token_kind::name, start, std::move(name)};
}

// A double-quoted text: every character stands for itself but for the
// escapes \" and \\.
token scanner::read_quoted(std::size_t start) {
  advance();
  std::string text;
  for (;;) {
    if (at_end() || ch_ == '\n') {
      add_fault(start, "string not terminated");
      break;
    }
    const char32_t c = ch_;
    const std::string_view bytes = current_bytes();
    advance();
    if (c == '"') break;
    if (c == '\\') {
      read_escape(text, escapes::name);
    } else {
      text += bytes;
    }
  }
  return {token_kind::quoted, start, std::move(text)};
}

token scanner::read_comment(std::size_t start) {
  while (!at_end() && ch_ != '\n') advance();
  return {token_kind::comment, start, {}};
}

// Reads the character after a backslash, on which the scanner stands, and
// appends what the pair stands for.
void scanner::read_escape(std::string& out, escapes allowed) {
  const std::size_t at = offset_;
  const char32_t c = ch_;
  if (at_end()) {
    add_fault(at, "unknown escape sequence");
    return;
  }
  advance();
  switch (c) {
    case '\\': out += '\\'; return;
    case '"': out += '"'; return;
    default: break;
  }
  if (allowed == escapes::value) {
    switch (c) {
      case 'n': out += '\n'; return;
      case 't': out += '\t'; return;
      case 'b': out += '\b'; return;
      default: break;
    }
  }
  add_fault(at, "unknown escape sequence");
}

// Quotes open and close any number of times and are dropped; a backslash
// at a line end outside quotes joins the next line; carriage returns are
// removed; blanks at the end, outside quotes, are dropped.
token scanner::next_value() {
  skip_blanks();
  const std::size_t start = offset_;
  std::string value;
  std::size_t kept = 0;  // the length of the value without its trailing blanks
  bool quoted = false;
  for (;;) {
    if (at_end() || ch_ == '\n') {
      if (quoted) add_fault(start, "string not terminated");
      break;
    }
    if (!quoted && (ch_ == '#' || ch_ == ';')) break;
    const char32_t c = ch_;
    const std::string_view bytes = current_bytes();
    advance();
    if (c == '\r') continue;
    if (c == '\\' && !quoted && at_line_end()) {
      skip_line_end();
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\') {
      read_escape(value, escapes::value);
    } else {
      value += bytes;
      if (!quoted && is_blank(c)) continue;
    }
    kept = value.size();
  }
  value.resize(kept);
  return {token_kind::value, start, std::move(value)};
}

// Reads the statements of the text into a document.
class parser {
 public:
  explicit parser(std::string_view text) : text_(text), scanner_(text) {}

  result<config_document> read();

 private:
  result<token> next() { return checked(scanner_.next_token()); }
  result<token> next_value() { return checked(scanner_.next_value()); }
  result<token> checked(token t) const;
  error fault_at(const token& t, std::string_view text) const;
  status read_header();
  status read_variable(const token& key);

  std::string_view text_;
  scanner scanner_;
  config_document document_;
  config_options* options_ = nullptr;  // of the section or subsection being read
};

// The token, or the character faults met while it was read.
result<token> parser::checked(token t) const {
  if (scanner_.faults().empty()) return t;
  std::vector<fault> faults = scanner_.faults();
  std::stable_sort(faults.begin(), faults.end(), [](const fault& a, const fault& b) { return a.offset < b.offset; });
  const std::string first = position_text(text_, faults.front().offset) + ": " + faults.front().text;
  if (faults.size() == 1) return fail(first);
  return fail(format("%s (and %d more errors)", {first, faults.size() - 1}));
}

error parser::fault_at(const token& t, std::string_view text) const {
  return error(position_text(text_, t.offset) + ": " + std::string(text));
}

result<config_document> parser::read() {
  for (;;) {
    TRY_ASSIGN(const token t, next());
    switch (t.kind) {
      case token_kind::end:
        return std::move(document_);
      case token_kind::line_end:
      case token_kind::comment:
        break;
      case token_kind::left_bracket:
        TRY(read_header());
        break;
      case token_kind::name:
        if (options_ == nullptr) return fail(fault_at(t, no_section));
        TRY(read_variable(t));
        break;
      default:
        return fail(fault_at(t, options_ == nullptr ? no_section : "expected section header or variable declaration"));
    }
  }
}

// After "[": the section name, an optional quoted subsection name, "]", and
// the end of the line, a comment or the end of the text.
status parser::read_header() {
  TRY_ASSIGN(token t, next());
  if (t.kind != token_kind::name) return fail(fault_at(t, "expected section name"));
  config_section& section = document_.section(t.text);
  options_ = &section.options;
  TRY_ASSIGN(t, next());
  if (t.kind == token_kind::quoted) {
    if (t.text.empty()) return fail(fault_at(t, "empty subsection name"));
    options_ = &section.subsection(t.text).options;
    TRY_ASSIGN(t, next());
    if (t.kind != token_kind::right_bracket) return fail(fault_at(t, "expected right bracket"));
  } else if (t.kind != token_kind::right_bracket) {
    return fail(fault_at(t, "expected subsection name or right bracket"));
  }
  TRY_ASSIGN(t, next());
  if (t.kind != token_kind::line_end && t.kind != token_kind::comment && t.kind != token_kind::end) {
    return fail(fault_at(t, "expected EOL, EOF, or comment"));
  }
  return {};
}

// After a key: nothing, which gives the empty value, or "=" and a value.
status parser::read_variable(const token& key) {
  TRY_ASSIGN(const token t, next());
  if (t.kind == token_kind::line_end || t.kind == token_kind::comment || t.kind == token_kind::end) {
    options_->add(key.text, "");
    return {};
  }
  if (t.kind != token_kind::equals) return fail(fault_at(t, "expected '='"));
  TRY_ASSIGN(const token value, next_value());
  options_->add(key.text, value.text);
  return {};
}

}  // namespace

result<config_document> parse_config_document(std::string_view bytes) { return parser(bytes).read(); }

}  // namespace pull
