// Writing a config_document as text in Git's configuration file format.
//
// Each section with options of its own gets the line "[name]" and its
// options; each subsection, with or without options, the line
// "[name "subsection"]" and its options. An option is a tab, the key,
// " = ", the value and a line feed. Nothing else is written: no comments,
// no empty lines.
//
// A value holding a backslash is written in double quotes with \\, \",
// \n, \t and \b escapes. So is a value that would otherwise not read back
// as it is: one holding a double quote, "#", ";" or a line feed, or
// beginning or ending with a blank or a tab. Every other value is written
// unchanged. A subsection name is written unchanged but for a double quote
// or a backslash, which are escaped.
//
// Some texts have no form in the format and are written as they stand,
// so they do not read back unchanged: a carriage return in a value, a line
// feed in a subsection name, an empty subsection name, a section name or
// key that is not a name, a NUL byte and bytes that are not UTF-8.
#pragma once

#include <string>

#include "repository/config_document.hpp"

namespace pull {

std::string encode_config_document(const config_document& document);

}  // namespace pull
