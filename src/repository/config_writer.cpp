/*
 * Walks the sections and their subsections in stored order, appending each header line and then
 * each option line to one output string. A value is quoted only when needs_quotes finds that its
 * bare form would not read back unchanged.
 */
#include "repository/config_writer.hpp"

#include <string_view>

namespace pull {

namespace {

bool needs_quotes(std::string_view value) {
  // A backslash or double quote would be read as an escape or quote, "#" and ";" would start a
  // comment, and a line feed would end the line.
  if (value.find_first_of("\\\"#;\n") != std::string_view::npos) return true;
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  // The reader drops unquoted blanks at either end. An empty value stays bare and is written as
  // "key = ".
  return !value.empty() && (is_blank(value.front()) || is_blank(value.back()));
}

void append_quoted_value(std::string& out, std::string_view value) {
  out += '"';
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      default: out += c; break;
    }
  }
  out += '"';
}

void append_subsection_name(std::string& out, std::string_view name) {
  for (const char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
}

void append_options(std::string& out, const config_options& options) {
  for (const config_option& option : options.list) {
    out += '\t';
    out += option.key;
    out += " = ";
    if (needs_quotes(option.value)) {
      append_quoted_value(out, option.value);
    } else {
      out += option.value;
    }
    out += '\n';
  }
}

}  // namespace

std::string encode_config_document(const config_document& document) {
  std::string out;
  for (const config_section& section : document.sections) {
    // A section that has only subsections gets no bare "[name]" line, so it reappears only through
    // its subsection headers.
    if (!section.options.list.empty()) {
      out += "[" + section.name + "]\n";
      append_options(out, section.options);
    }
    for (const config_subsection& subsection : section.subsections) {
      out += "[" + section.name + " \"";
      append_subsection_name(out, subsection.name);
      out += "\"]\n";
      append_options(out, subsection.options);
    }
  }
  return out;
}

}  // namespace pull
