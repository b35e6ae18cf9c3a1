// Reading Git's configuration file format into a config_document.
//
// The text is UTF-8; a line feed ends a line and carriage returns count as
// blanks between tokens. Section names and keys are letters, digits and
// "-", beginning with a letter (any Unicode letter); the dotted header form
// "[section.subsection]" and a byte-order mark are faults, and a key without
// "=" has the empty value.
//
// A fault is "<line>:<column>: <text>", the column counting bytes from 1.
// Reading stops at the first fault and gives no document. Several
// character faults met while one token or comment is read give the first
// of them in file order followed by " (and <n> more errors)". A NUL byte or
// a byte that is not UTF-8 is met when the reader steps onto it, so it
// belongs to the token whose end was being looked for; when it then stands
// where a token begins it is also an illegal character.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "repository/config_document.hpp"

namespace pull {

result<config_document> parse_config_document(std::string_view bytes);

}  // namespace pull
