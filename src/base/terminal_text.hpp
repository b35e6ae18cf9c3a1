// Text from a remote or a repository made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace pull {

// The text with every control character that a terminal would act on
// written out visibly, in the escapes that "%q" uses: the C0 controls but tab,
// line feed and a carriage return right before a line feed (a line end
// written "\r\n"), and DEL, as "\x" and two lower-case hexadecimal digits
// (ESC is "\x1b"); the C1 controls U+0080 to U+009F, where the text holds them
// as UTF-8, as "\u" and four digits ("\u009b"). Every other byte, those of
// other multi-byte characters and of text that is not UTF-8 included, is
// kept as it is.
std::string terminal_text(std::string_view text);

}  // namespace pull
