/*
 * Reads whole files and replaces them by writing a temporary file and renaming it, within a rooted
 * file space. read_file opens, reads to the end, then closes through close_after, so a read
 * failure is reported ahead of a close failure. replace_file writes a temporary file beside the
 * target, syncs it, closes it, renames it over the target, then syncs the directory.
 * is_replacement_name recognizes the temporary files a replacement leaves behind.
 */
#include "repository/file_io.hpp"

#include "platform/interruption.hpp"
#include "platform/read_to_end.hpp"

namespace pull {

result<std::string> read_file(const rooted_file_space& files, std::string_view name) {
  TRY_ASSIGN(platform::file f, files.open(name));
  result<std::string> content = platform::read_to_end(f);
  TRY(close_after(f, status_of(content)));
  return content;
}

result<std::optional<std::string>> read_optional_file(const rooted_file_space& files, std::string_view name) {
  auto content = read_file(files, name);
  if (!content) {
    // Only a missing file becomes nothing; any other failure of opening, reading or closing is
    // passed on.
    if (content.error().is(errors::not_exist)) return std::optional<std::string>();
    return fail(std::move(content).error());
  }
  return std::optional<std::string>(std::move(*content));
}

status close_after(platform::file& f, status outcome) {
  // The close happens before the outcome is checked, so the file is closed even when the work on
  // it failed.
  status closed = f.close();
  if (!outcome) return outcome;
  return closed;
}

status replace_file(const rooted_file_space& files, std::string_view name, std::string_view content) {
  return replace_file(files, name, [content](platform::file& f) { return f.write(content); });
}

status replace_file(const rooted_file_space& files, std::string_view name,
                    const std::function<status(platform::file&)>& write) {
  const std::size_t split = name.find_last_of("/\\");
  const std::string_view directory = split == std::string_view::npos ? "" : name.substr(0, split);
  const std::string_view base = split == std::string_view::npos ? name : name.substr(split + 1);
  // Short enough to stay within the longest name beside the number.
  constexpr std::size_t kept = 200;
  // For a name "dir/HEAD" the prefix is ".HEAD.tmp", and the file is made in "dir".
  const std::string prefix = "." + std::string(base.substr(0, kept)) + ".tmp";
  TRY_ASSIGN(temporary_file temp, files.make_temporary_file(directory, prefix, 0666));
  TRY_ASSIGN(const std::string temp_path, files.full_path(temp.name));
  const platform::removal_on_interruption removal(temp_path);
  status written = write(temp.file);
  if (written) written = temp.file.sync();
  written = close_after(temp.file, std::move(written));
  if (written) written = files.rename(temp.name, name);
  // A failed write, sync, close or rename removes the temporary file, so the old file stays as it
  // was.
  if (!written) {
    (void)files.remove(temp.name);  // cleanup: the first failure is reported
    return written;
  }
  return files.sync_directory(directory);
}

bool is_replacement_name(std::string_view name) {
  const std::size_t mark = name.rfind(".tmp");
  // Requiring the mark at 2 or later leaves at least one byte of name between the leading "." and
  // ".tmp", so ".tmp5" is rejected.
  if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark < 2) return false;
  return is_temporary_name(name, name.substr(0, mark + 4));
}

}  // namespace pull
