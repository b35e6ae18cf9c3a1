#include "repository/commit.hpp"

#include <charconv>
#include <optional>

#include "base/format.hpp"
#include "base/hex.hpp"
#include "base/unicode.hpp"
#include "repository/commit_date.hpp"
#include "repository/object.hpp"

namespace pull {

namespace {

// A signed decimal integer of 64 bits: an optional "+" or "-" and at least
// one digit, nothing else.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view without_leading_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_blanks(std::string_view text) {
  text = without_leading_blanks(text);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The offset of a five-byte zone such as "+0100" or "-0030": signed hours in
// the first three bytes, minutes in the last two, the minutes counting
// westwards whenever the zone begins with "-".
std::optional<std::int64_t> zone_offset(std::string_view zone) {
  const auto hours = parse_decimal(zone.substr(0, 3));
  auto minutes = parse_decimal(zone.substr(3, 2));
  if (!hours || !minutes) return std::nullopt;
  if (zone.starts_with('-')) *minutes = -*minutes;
  return *hours * 3600 + *minutes * 60;
}

// "<seconds> <zone>": unreadable seconds leave the time as it was; a missing
// or unreadable zone leaves it in UTC.
void decode_time(std::string_view text, signature& s) {
  const auto blank = text.find(' ');
  const auto seconds = parse_decimal(text.substr(0, blank));
  if (!seconds) return;
  s.seconds = *seconds;
  s.offset_seconds = 0;
  constexpr std::size_t zone_size = 5;
  if (blank == std::string_view::npos || text.size() - blank - 1 < zone_size) return;
  if (const auto offset = zone_offset(text.substr(blank + 1, zone_size))) s.offset_seconds = *offset;
}

// "<name> <<email>> <time>", split at the last "<" and the last ">". A value
// without them in that order leaves the signature as it was.
void decode_signature(std::string_view value, signature& s) {
  const auto open = value.rfind('<');
  const auto close = value.rfind('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
  s.name = trim_blanks(value.substr(0, open));
  s.email = value.substr(open + 1, close - open - 1);
  // The time starts two bytes after ">", the byte between being skipped.
  if (value.size() > close + 2) decode_time(value.substr(close + 2), s);
}

// Applies one header line; true when it is a "gpgsig" header, whose
// continuation lines follow.
bool apply_header(commit& c, std::string_view line) {
  const auto blank = line.find(' ');
  const std::string_view name = line.substr(0, blank);
  const std::string_view value = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  if (name == "tree") {
    c.tree = hash_from_hex(value);
  } else if (name == "parent") {
    c.parents.push_back(hash_from_hex(value));
  } else if (name == "author") {
    decode_signature(value, c.author);
  } else if (name == "committer") {
    decode_signature(value, c.committer);
  } else if (name == "gpgsig") {
    c.signature_text += value;
    c.signature_text += '\n';
    return true;
  }
  return false;
}

// The next line of the text from `position`, with its line feed if it has
// one; `position` moves past it.
std::string_view next_line(std::string_view text, std::size_t& position) {
  const auto feed = text.find('\n', position);
  const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
  const std::string_view line = text.substr(position, end - position);
  position = end;
  return line;
}

// Four blanks before every piece between line feeds that is not empty.
std::string indented(std::string_view message) {
  std::string out;
  std::size_t position = 0;
  for (;;) {
    const auto feed = message.find('\n', position);
    const std::string_view piece = message.substr(position, feed - position);
    if (!piece.empty()) out += "    ";
    out += piece;
    if (feed == std::string_view::npos) return out;
    out += '\n';
    position = feed + 1;
  }
}

}  // namespace

commit decode_commit(const object_hash& hash, std::string_view content) {
  commit c;
  c.hash = hash;
  bool in_signature = false;
  std::size_t position = 0;
  while (position < content.size()) {
    const std::string_view line = next_line(content, position);
    if (in_signature && line.starts_with(' ')) {
      c.signature_text += without_leading_blanks(line);
      continue;
    }
    const std::string_view header = trim_space(line);
    if (header.empty()) {
      c.message = content.substr(position);
      break;
    }
    in_signature = apply_header(c, header);
  }
  return c;
}

result<commit> read_commit(object_store& objects, const object_hash& hash) {
  TRY_ASSIGN(object found, objects.read_object(wanted_type::commit, hash));
  return decode_commit(hash, found.content);
}

std::string describe_commit(const commit& c) {
  return format("%s %s\nAuthor: %s\nDate:   %s\n\n%s\n",
                {type_name(object_type::commit), c.hash.hex(), format("%s <%s>", {c.author.name, c.author.email}),
                 date_text(c.author.seconds, c.author.offset_seconds), indented(c.message)});
}

}  // namespace pull
