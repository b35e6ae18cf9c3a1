/*
 * Reads, writes and removes the "pull-in-progress" record in the repository directory.
 * write_reset_record writes the fields branch, from and to as three lines, and parse reads them
 * back strictly in that order through take_field, rejecting any text after the "to" line. Any
 * record that parse rejects fails with its full path.
 */
#include "pull/reset_record.hpp"

#include "base/format.hpp"
#include "base/hex.hpp"
#include "repository/file_io.hpp"

namespace pull {

namespace {

constexpr std::string_view record_name = "pull-in-progress";

// The value of the line "<key> <value>" at the start of `text`, which then
// starts after it.
std::optional<std::string_view> take_field(std::string_view& text, std::string_view key) {
  // A field with no line end after it, including a last line without its "\n", fails.
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  // The key must be followed by a space, so "tox 1" does not match the key "to".
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') return std::nullopt;
  // `text` moves on only when the field matches.
  text.remove_prefix(end + 1);
  return line.substr(key.size() + 1);
}

std::optional<object_hash> hash_of(std::string_view hex) {
  // Only exactly 40 lowercase hexadecimal digits are accepted; uppercase fails.
  if (hex.size() != 40 || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return hash_from_hex(hex);
}

std::optional<reset_record> parse(std::string_view text) {
  const auto branch = take_field(text, "branch");
  const auto from = take_field(text, "from");
  const auto to = take_field(text, "to");
  if (!branch || !from || !to || !text.empty()) return std::nullopt;
  reset_record record{std::string(*branch), std::nullopt, {}};
  // "none" leaves `from` empty; any other value must be a valid hash or the whole record fails.
  if (*from != "none") {
    record.from = hash_of(*from);
    if (!record.from) return std::nullopt;
  }
  const auto to_hash = hash_of(*to);
  if (!to_hash) return std::nullopt;
  record.to = *to_hash;
  return record;
}

}  // namespace

result<std::optional<reset_record>> read_reset_record(const rooted_file_space& repository_files) {
  TRY_ASSIGN(const std::optional<std::string> text, read_optional_file(repository_files, record_name));
  if (!text) return std::optional<reset_record>();
  auto record = parse(*text);
  if (!record) {
    TRY_ASSIGN(const std::string path, repository_files.full_path(record_name));
    return fail(format("malformed record of an interrupted pull %s", {path}));
  }
  return record;
}

status write_reset_record(const rooted_file_space& repository_files, const reset_record& record) {
  // A line end in the branch name would split the "branch" line, so parse could not read the
  // record back.
  if (record.branch.find_first_of("\r\n") != std::string::npos) {
    return fail(format("HEAD names a branch whose name holds a line end: %q", {record.branch}));
  }
  const std::string text = "branch " + record.branch + "\nfrom " + (record.from ? record.from->hex() : "none") +
                           "\nto " + record.to.hex() + "\n";
  return replace_file(repository_files, record_name, text);
}

status remove_reset_record(const rooted_file_space& repository_files) {
  // A record that is already gone counts as removed; the directory is synced in either case.
  if (auto removed = repository_files.remove(record_name); !removed && !removed.error().is(errors::not_exist)) {
    return removed;
  }
  return repository_files.sync_directory("");
}

}  // namespace pull
