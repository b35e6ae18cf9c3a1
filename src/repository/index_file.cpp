#include "repository/index_file.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "base/byte_cursor.hpp"
#include "base/format.hpp"
#include "base/sha1.hpp"
#include "repository/file_io.hpp"
#include "repository/repository_errors.hpp"

namespace pull {

namespace {

constexpr std::string_view index_name = "index";
constexpr std::string_view signature = "DIRC";
constexpr std::uint32_t written_version = 2;

// Every entry's ten 32-bit fields, its object hash and its first word of
// flags; a second word of flags follows when the first has the extended bit.
constexpr std::size_t entry_fields_size = 62;
// No entry of any version takes fewer bytes of the file.
constexpr std::size_t smallest_entry_size = 64;

constexpr std::uint16_t flag_extended = 0x4000;
constexpr unsigned stage_shift = 12;
constexpr std::uint16_t stage_mask = 0x3;
constexpr std::uint16_t name_length_mask = 0xfff;
constexpr std::uint16_t extended_intent_to_add = 0x2000;
constexpr std::uint16_t extended_skip_worktree = 0x4000;

constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;

// The faults of reading and writing an index, each text in one place.
error unsupported_version() { return error("unsupported version"); }
error negative_timestamps() { return error("negative timestamps are not allowed"); }
error invalid_prefix_length() { return error("invalid index entry name prefix length"); }

// The NUL bytes that follow an entry of `size` bytes up to the next multiple
// of 8: from 1 to 8 of them.
std::size_t padding_after(std::size_t size) { return 8 - size % 8; }

index_time time_of(std::int64_t seconds, std::uint64_t nanoseconds) {
  return {seconds + static_cast<std::int64_t>(nanoseconds / nanoseconds_per_second),
          static_cast<std::uint32_t>(nanoseconds % nanoseconds_per_second)};
}

result<index_time> read_time(byte_cursor& in) {
  TRY_ASSIGN(const std::uint32_t seconds, in.take32());
  TRY_ASSIGN(const std::uint32_t nanoseconds, in.take32());
  return time_of(seconds, nanoseconds);
}

// A number in the variable-length encoding of the pack format's offset
// deltas: how many bytes of the previous entry's name a name drops.
result<std::uint64_t> read_dropped_length(byte_cursor& in) {
  TRY_ASSIGN(std::uint8_t byte, in.take8());
  std::uint64_t value = byte & 0x7f;
  while (byte & 0x80) {
    if (in.left() == 0) return fail(errors::unexpected_eof);
    if (value >= std::numeric_limits<std::uint64_t>::max() >> 8) return fail(invalid_prefix_length());
    TRY_ASSIGN(byte, in.take8());
    value = (value + 1) << 7 | (byte & 0x7f);
  }
  return value;
}

// Version 4: the previous entry's name less its last bytes, then the bytes
// up to a NUL. The first entry has no previous name to take from.
result<std::string> read_compressed_name(byte_cursor& in, const std::string* previous) {
  TRY_ASSIGN(const std::uint64_t dropped, read_dropped_length(in));
  if (previous != nullptr && dropped > previous->size()) return fail(invalid_prefix_length());
  TRY_ASSIGN(const std::string_view rest, in.take_until('\0'));
  std::string name = previous == nullptr ? "" : previous->substr(0, previous->size() - dropped);
  name += rest;
  return name;
}

// Versions 2 and 3: a name of the length that the flags give, or of 4,095
// bytes or more running to its NUL, then the padding, which the NUL begins.
result<std::string> read_padded_name(byte_cursor& in, std::uint16_t length, std::size_t fields_size) {
  std::string_view name;
  std::size_t padding = 0;
  if (length < name_length_mask) {
    TRY_ASSIGN(name, in.take(length));
    padding = padding_after(fields_size + name.size());
  } else {
    TRY_ASSIGN(name, in.take_until('\0'));
    padding = padding_after(fields_size + name.size()) - 1;
  }
  TRY(in.take(padding));
  return std::string(name);
}

result<index_entry> read_entry(byte_cursor& in, std::uint32_t version, const std::string* previous_name) {
  index_entry e;
  TRY_ASSIGN(e.ctime, read_time(in));
  TRY_ASSIGN(e.mtime, read_time(in));
  for (std::uint32_t* field : {&e.dev, &e.ino, &e.mode, &e.uid, &e.gid, &e.size}) {
    TRY_ASSIGN(*field, in.take32());
  }
  TRY_ASSIGN(e.hash, in.take_hash());
  TRY_ASSIGN(const std::uint16_t flags, in.take16());
  e.stage = static_cast<std::uint8_t>(flags >> stage_shift & stage_mask);
  std::size_t fields_size = entry_fields_size;
  if (flags & flag_extended) {
    TRY_ASSIGN(const std::uint16_t extended, in.take16());
    e.intent_to_add = (extended & extended_intent_to_add) != 0;
    e.skip_worktree = (extended & extended_skip_worktree) != 0;
    fields_size += 2;
  }
  if (version == 4) {
    TRY_ASSIGN(e.name, read_compressed_name(in, previous_name));
  } else {
    TRY_ASSIGN(e.name, read_padded_name(in, flags & name_length_mask, fields_size));
  }
  return e;
}

// A number as the extensions write it: at least one digit of the base, and
// for a signed number an optional leading "-"; it must fit in 32 bits.
result<std::int64_t> parse_number(std::string_view text, unsigned base, bool is_signed) {
  const bool negative = is_signed && text.starts_with('-');
  const std::string_view digits = negative ? text.substr(1) : text;
  const bool well_formed = !digits.empty() && std::all_of(digits.begin(), digits.end(), [base](char c) {
    return c >= '0' && static_cast<unsigned>(c - '0') < base;
  });
  if (!well_formed) return fail(format("parsing %q: invalid syntax", {text}));
  const std::int64_t limit = is_signed ? (negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1)
                                       : (std::int64_t(1) << 32) - 1;
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * base + (c - '0');
    if (value > limit) return fail(format("parsing %q: value out of range", {text}));
  }
  return negative ? -value : value;
}

// The cache tree: per tree a NUL-terminated path, its entry count (negative
// when the tree is not valid) before a blank, its subtree count before a
// line feed, and the tree's hash when it is valid.
status check_cache_tree(std::string_view content) {
  byte_cursor in(content);
  while (in.left() > 0) {
    TRY(in.take_until('\0'));
    TRY_ASSIGN(const std::string_view entry_count, in.take_until(' '));
    TRY_ASSIGN(const std::int64_t entries, parse_number(entry_count, 10, true));
    TRY_ASSIGN(const std::string_view subtree_count, in.take_until('\n'));
    TRY(parse_number(subtree_count, 10, true));
    if (entries >= 0) TRY(in.take_hash());
  }
  return {};
}

// The resolve-undo records: per path a NUL-terminated path, three
// NUL-terminated octal modes of stages 1 to 3, and a hash for each mode that
// is not 0.
status check_resolve_undo(std::string_view content) {
  byte_cursor in(content);
  while (in.left() > 0) {
    TRY(in.take_until('\0'));
    std::size_t hashes = 0;
    for (int stage = 1; stage <= 3; ++stage) {
      TRY_ASSIGN(const std::string_view mode_text, in.take_until('\0'));
      TRY_ASSIGN(const std::int64_t mode, parse_number(mode_text, 8, false));
      if (mode != 0) ++hashes;
    }
    for (std::size_t i = 0; i < hashes; ++i) TRY(in.take_hash());
  }
  return {};
}

// The end of the entries: their end's offset and a hash of the extensions'
// names and sizes.
status check_end_of_entries(std::string_view content) {
  byte_cursor in(content);
  TRY(in.take32());
  TRY(in.take_hash());
  return {};
}

// The place of a kept extension in the record, or none for any other name.
std::optional<std::string>* kept_extension(index_record& record, std::string_view name) {
  if (name == "TREE") return &record.tree;
  if (name == "REUC") return &record.resolve_undo;
  if (name == "EOIE") return &record.end_of_index_entries;
  return nullptr;
}

status check_extension(std::string_view name, std::string_view content) {
  status checked = name == "TREE"   ? check_cache_tree(content)
                   : name == "REUC" ? check_resolve_undo(content)
                                    : check_end_of_entries(content);
  if (!checked) return fail(error::wrap(format("%s extension", {name}), checked.error()));
  return {};
}

// The checksum, whose first 4 bytes are already taken, over the bytes before
// it. The file ends inside the checksum when its other bytes are missing.
status check_checksum(byte_cursor& in, std::string_view first_bytes, std::string_view covered) {
  const std::size_t rest_size = object_hash::size - first_bytes.size();
  if (in.left() < rest_size) return fail(errors::unexpected_eof);
  TRY_ASSIGN(const std::string_view rest, in.take(rest_size));
  const std::string stored = std::string(first_bytes) + std::string(rest);
  const object_hash computed = sha1::of(covered);
  if (std::memcmp(stored.data(), computed.bytes.data(), object_hash::size) != 0) return fail("invalid checksum");
  return {};
}

// The extensions after the entries, up to and including the checksum.
status read_extensions(byte_cursor& in, std::string_view bytes, index_record& record) {
  for (;;) {
    const std::size_t start = in.position();
    TRY_ASSIGN(const std::string_view name, in.take(4));
    std::optional<std::string>* kept = kept_extension(record, name);
    if (kept == nullptr) return check_checksum(in, name, bytes.substr(0, start));
    TRY_ASSIGN(const std::uint32_t size, in.take32());
    TRY_ASSIGN(const std::string_view content, in.take(size));
    TRY(check_extension(name, content));
    *kept = std::string(content);
  }
}

// At or after 1970, with its nanoseconds since then within a signed 64-bit
// number.
bool is_writable(const index_time& t) {
  const auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return t.seconds >= 0 && static_cast<std::uint64_t>(t.seconds) <= (most - t.nanoseconds) / nanoseconds_per_second;
}

status check_written_version(std::uint32_t version) {
  if (version != written_version) return fail(unsupported_version());
  return {};
}

// A flag that the written form can't hold.
bool has_unwritable_flag(const index_entry& e) { return e.intent_to_add || e.skip_worktree; }

// What keeps entries from being written, gathered one entry at a time and
// told in the order of precedence: a flag before a time.
class unwritable_entries {
 public:
  void add(const index_entry& e) {
    flag_ = flag_ || has_unwritable_flag(e);
    time_ = time_ || !is_writable(e.ctime) || !is_writable(e.mtime);
  }
  status verdict() const {
    if (flag_) return fail(unsupported_version());
    if (time_) return fail(negative_timestamps());
    return {};
  }

 private:
  bool flag_ = false;
  bool time_ = false;
};

status check_writable(std::uint32_t version, std::span<const index_entry* const> entries) {
  TRY(check_written_version(version));
  unwritable_entries found;
  for (const index_entry* e : entries) found.add(*e);
  return found.verdict();
}

// The seconds' low 32 bits and the nanoseconds.
void put_time(std::string& out, const index_time& t) {
  const index_time normal = time_of(t.seconds, t.nanoseconds);
  put32(out, static_cast<std::uint32_t>(normal.seconds));
  put32(out, normal.nanoseconds);
}

void put_entry(std::string& out, const index_entry& e) {
  put_time(out, e.ctime);
  put_time(out, e.mtime);
  for (std::uint32_t field : {e.dev, e.ino, e.mode, e.uid, e.gid, e.size}) put32(out, field);
  put_hash(out, e.hash);
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(e.name.size(), name_length_mask));
  put16(out, static_cast<std::uint16_t>((e.stage & stage_mask) << stage_shift | length));
  out += e.name;
  out.append(padding_after(entry_fields_size + e.name.size()), '\0');
}

// The index is written in pieces of about this many bytes as it is made,
// never held whole.
constexpr std::size_t piece_size = 65536;

// Hashes what it is given and writes it to the file in pieces.
class index_piece_writer {
 public:
  explicit index_piece_writer(platform::file& f) : file_(f) { out_.reserve(piece_size + entry_fields_size + 8); }
  std::string& out() { return out_; }
  status maybe_flush() { return out_.size() >= piece_size ? flush() : status{}; }
  status flush() {
    hasher_.update(out_);
    status written = file_.write(out_);
    out_.clear();
    return written;
  }
  // The hash of everything, written last.
  status finish() {
    TRY(flush());
    put_hash(out_, hasher_.take_digest());
    return file_.write(out_);
  }

 private:
  platform::file& file_;
  sha1 hasher_;
  std::string out_;
};

void put_header(std::string& out, std::size_t count) {
  out += signature;
  put32(out, written_version);
  put32(out, static_cast<std::uint32_t>(count));
}

// The version 2 form: header, entries in ascending byte order of their
// names, no extension, and the SHA-1 of all that.
status write_encoded_index(platform::file& f, std::vector<const index_entry*> sorted) {
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const index_entry* a, const index_entry* b) { return a->name < b->name; });
  index_piece_writer writer(f);
  put_header(writer.out(), sorted.size());
  for (const index_entry* e : sorted) {
    put_entry(writer.out(), *e);
    TRY(writer.maybe_flush());
  }
  return writer.finish();
}

}  // namespace

result<index_record> parse_index(std::string_view bytes) {
  byte_cursor in(bytes);
  TRY_ASSIGN(const std::string_view head, in.take(signature.size()));
  if (head != signature) return fail("malformed index signature file");
  index_record record;
  TRY_ASSIGN(record.version, in.take32());
  if (record.version < 2 || record.version > 4) return fail(unsupported_version());
  TRY_ASSIGN(const std::uint32_t count, in.take32());
  record.entries.reserve(std::min<std::size_t>(count, in.left() / smallest_entry_size));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string* previous_name = record.entries.empty() ? nullptr : &record.entries.back().name;
    TRY_ASSIGN(index_entry e, read_entry(in, record.version, previous_name));
    record.entries.push_back(std::move(e));
  }
  TRY(read_extensions(in, bytes, record));
  return record;
}

result<index_record> read_index(const rooted_file_space& repository_files) {
  TRY_ASSIGN(const std::optional<std::string> bytes, read_optional_file(repository_files, index_name));
  if (!bytes) return index_record{};
  return parse_index(*bytes);
}

status write_index(const rooted_file_space& repository_files, const index_record& record) {
  std::vector<const index_entry*> entries;
  entries.reserve(record.entries.size());
  for (const index_entry& e : record.entries) entries.push_back(&e);
  return write_index(repository_files, record.version, std::move(entries));
}

status write_index(const rooted_file_space& repository_files, std::uint32_t version,
                   std::vector<const index_entry*> entries) {
  TRY(check_writable(version, entries));
  return replace_file(repository_files, index_name,
                      [&entries](platform::file& f) { return write_encoded_index(f, std::move(entries)); });
}

status write_sorted_index(const rooted_file_space& repository_files, std::uint32_t version, std::size_t count,
                          const std::function<status(const index_entry_visit&)>& entries) {
  // The checks of check_writable, the entries handed once for them.
  TRY(check_written_version(version));
  unwritable_entries found;
  TRY(entries([&](const index_entry& e) -> status {
    found.add(e);
    return {};
  }));
  TRY(found.verdict());
  return replace_file(repository_files, index_name, [&](platform::file& f) -> status {
    index_piece_writer writer(f);
    put_header(writer.out(), count);
    TRY(entries([&](const index_entry& e) -> status {
      put_entry(writer.out(), e);
      return writer.maybe_flush();
    }));
    return writer.finish();
  });
}

status check_writable_form(const index_record& record) {
  TRY(check_written_version(record.version));
  if (std::ranges::any_of(record.entries, has_unwritable_flag)) return fail(unsupported_version());
  return {};
}

result<index_entry> find_index_entry(const index_record& record, std::string_view path) {
  std::string name(path);
  std::replace(name.begin(), name.end(), '\\', '/');
  const auto found = std::find_if(record.entries.begin(), record.entries.end(),
                                  [&](const index_entry& e) { return e.name == name; });
  if (found == record.entries.end()) return fail(entry_not_found());
  return *found;
}

}  // namespace pull
