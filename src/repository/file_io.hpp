// Whole-file reading and replacing, and the closing rule shared by the stores.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/file_system.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// Everything from the current position to the end of the file.
result<std::string> read_to_end(platform::file& f);

// The whole content of the file `name`, opened, read and closed.
result<std::string> read_file(const rooted_file_space& files, std::string_view name);
// The same, or nothing when the file does not exist.
result<std::optional<std::string>> read_optional_file(const rooted_file_space& files, std::string_view name);

// Closes the file. The close's own failure is returned only when `outcome`
// (what the work on the file gave) succeeded; otherwise `outcome` is.
status close_after(platform::file& f, status outcome);

// Replaces the file `name` as a whole: the content goes to a new file beside
// it, named after it with ".tmp" and a number (mode 0666), which is then
// renamed over it. A failure at any point leaves the old file as it was and
// removes the new one.
status replace_file(const rooted_file_space& files, std::string_view name, std::string_view content);
// The same with the content written by `write` into the new file, in as
// many pieces as it likes.
status replace_file(const rooted_file_space& files, std::string_view name,
                    const std::function<status(platform::file&)>& write);

}  // namespace pull
