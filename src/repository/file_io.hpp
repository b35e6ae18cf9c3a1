// Whole-file reading and replacing in a rooted file space, and the closing
// rule shared by the stores.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/file_system.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// The whole content of the file `name`, opened, read and closed.
result<std::string> read_file(const rooted_file_space& files, std::string_view name);
// The same, or nothing when the file does not exist.
result<std::optional<std::string>> read_optional_file(const rooted_file_space& files, std::string_view name);

// Closes the file. The close's own failure is returned only when `outcome`
// (what the work on the file gave) succeeded; otherwise `outcome` is.
status close_after(platform::file& f, status outcome);

// Replaces the file `name` as a whole: the content goes to a new file beside
// it (mode 0666), which is synced, then renamed over it; the directory is
// synced after. A failure at any point before the rename leaves the old file
// as it was and removes the new one, and so does an interruption that ends
// the process; a kill leaves the new one for the next run's cleanup, which
// knows it by its name (is_replacement_name).
status replace_file(const rooted_file_space& files, std::string_view name, std::string_view content);
// The same with the content written by `write` into the new file, in as
// many pieces as it likes.
status replace_file(const rooted_file_space& files, std::string_view name,
                    const std::function<status(platform::file&)>& write);

// Whether the name (without its directory) is that of a file replace_file
// made and did not rename: "." and the replaced file's name (its first 200
// bytes), ".tmp" and a decimal number. No reference name git accepts looks like that (an element
// never begins with "."), nor does a file of git's own.
bool is_replacement_name(std::string_view name);

}  // namespace pull
