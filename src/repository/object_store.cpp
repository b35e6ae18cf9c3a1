/*
 * Finds objects by hash in one repository directory and, failing that, in the stores its
 * alternates file names. Loose files are inflated by loose_object_reader, and packed objects are
 * found through the loaded pack indexes and read through windows over pack files kept open.
 * read_object_at_depth tries packs first once their indexes are loaded, loose files first
 * otherwise; only a not-found failure passes the search on to the next source. Each alternate is
 * opened as a nested object_store sharing one alternate_search, which bounds the walk. A
 * destination carries the wanted type and an optional sink; with a sink, content is streamed and
 * the object given back is empty.
 */
#include "repository/object_store.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "base/format.hpp"
#include "base/hex.hpp"
#include "base/inflater.hpp"
#include "base/stream.hpp"
#include "repository/delta.hpp"
#include "repository/file_io.hpp"
#include "repository/line_reader.hpp"
#include "repository/pack_file.hpp"

namespace pull {

namespace {

// Only a directory under objects whose name starts with this and has at least one byte more
// counts.
constexpr std::string_view incoming_prefix = "incoming-";
constexpr std::string_view pack_directory = "objects/pack";
constexpr std::string_view alternates_file = "objects/info/alternates";

// Only this failure lets a lookup go on to the next source; any other ends it.
bool not_found(const error& e) { return e.is(errors::object_not_found); }

// A loose object whose type word or size does not end as it should.
error invalid_loose_header() { return error("objfile: invalid header"); }

// The failure to read a pack's index or open its data: "packfile not found"
// for a missing file, the system's own failure otherwise.
error pack_file_failure(error e) {
  if (e.is(errors::not_exist)) return error("packfile not found");
  return e;
}

// The first two hex digits name the subdirectory and the rest names the file: a hash whose hex
// starts with "ab" lies in objects/ab/ under the remaining digits.
std::string loose_name(std::string_view objects_directory, const object_hash& hash) {
  const std::string hex = hash.hex();
  std::string name(objects_directory);
  name += '/';
  name += hex.substr(0, 2);
  name += '/';
  name += hex.substr(2);
  return name;
}

// The loose object form: a type word, a blank, the size in decimal, a NUL,
// then the content.
// The open file as a stream.
class file_reader final : public byte_reader {
 public:
  // The file is held by reference and must outlive the reader; reads go straight to it.
  explicit file_reader(platform::file& f) : file_(f) {}
  result<std::size_t> read(std::span<char> buffer) override { return file_.read(buffer); }

 private:
  platform::file& file_;
};

class loose_object_reader {
 public:
  // One reader reads one object: the inflater and the unread bytes carry over from the header to
  // the content.
  explicit loose_object_reader(byte_reader& source) : source_(source) {}

  // The object; with a sink, a wanted object's content goes there in
  // pieces and one of another type is read to its end and dropped.
  result<object> read(wanted_type wanted = wanted_type::any, byte_writer* sink = nullptr) {
    // The type word and the size are read byte by byte; only their first
    // bytes are kept, which is enough to tell them valid or not.
    std::string word;
    TRY_ASSIGN(bool blank_found, read_until(' ', word));
    if (!blank_found) return fail(invalid_loose_header());
    const auto type = type_from_name(word);
    if (!type) return fail(errors::invalid_object_type);
    std::string size_text;
    TRY_ASSIGN(bool nul_found, read_until('\0', size_text));
    // Since at most kept_header_bytes are kept, a kept size of that length may have been cut short
    // and is refused. The size is only checked for form and range, never compared with the
    // content's length.
    if (!nul_found || size_text.size() >= kept_header_bytes || !is_signed_decimal(size_text)) {
      return fail(invalid_loose_header());
    }
    // Bytes inflated past the NUL while looking for it are already content, so they are taken from
    // pending_ first.
    std::string content = std::move(pending_);
    pending_.clear();
    if (sink != nullptr) {
      // The type is known before any content goes out, so an unwanted object writes nothing; its
      // stream is still inflated to the end, so a corrupt stream still fails.
      const bool taken = is_wanted(*type, wanted);
      // Each piece is written and then cleared, so memory stays near one inflate call's output
      // however large the object is.
      for (;;) {
        if (taken && !content.empty()) TRY(sink->write(content));
        content.clear();
        if (z_.finished()) break;
        TRY(inflate_more(content));
      }
      return object{*type, {}};
    }
    while (!z_.finished()) {
      TRY(inflate_more(content));
      // The limit is checked after each piece, so content may pass it by up to one piece before
      // the read fails.
      if (content.size() > max_object_size) return fail("objfile: object too large");
    }
    return object{*type, std::move(content)};
  }

 private:
  static constexpr std::size_t kept_header_bytes = 64;

  // Inflates the next piece of the file into `out`. A failure of the zlib
  // header is reported as a failure to read the stream at all.
  status inflate_more(std::string& out) {
    if (used_ == input_.size()) {
      input_.resize(buffer_size);
      auto n = source_.read(input_);
      if (!n) return fail(n.error());
      input_.resize(*n);
      used_ = 0;
    }
    auto taken = z_.inflate(std::string_view(input_).substr(used_), out, buffer_size);
    if (!taken) {
      // A failure before the zlib header is complete is wrapped as a failure to read the stream;
      // later ones pass as they are.
      if (!z_.header_done()) return fail(error::wrap("zlib reading error", taken.error()));
      return fail(taken.error());
    }
    // Only the bytes the inflater consumed are counted, and the rest of input_ is kept for the
    // next call.
    used_ += *taken;
    return {};
  }

  // Reads inflated bytes up to the delimiter; false when the stream ends first.
  result<bool> read_until(char delimiter, std::string& kept) {
    for (;;) {
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i] == delimiter) {
          // The cap counts what kept already holds: with 60 bytes kept and the delimiter at i =
          // 10, only min(10, 4) = 4 bytes are added. Bytes after the delimiter stay in pending_.
          kept.append(pending_, 0, std::min(i, kept_header_bytes - std::min(kept.size(), kept_header_bytes)));
          pending_.erase(0, i + 1);
          return true;
        }
      }
      kept.append(pending_, 0, kept_header_bytes - std::min(kept.size(), kept_header_bytes));
      pending_.clear();
      // The stream ended without the delimiter; the caller reports an invalid header.
      if (z_.finished()) return false;
      TRY(inflate_more(pending_));
    }
  }

  // A signed decimal number that fits in 64 bits.
  static bool is_signed_decimal(std::string_view text) {
    // A lone sign leaves text empty and fails.
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    // The negative limit is one larger, so -9223372036854775808 passes while 9223372036854775808
    // fails.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    std::uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Checks value * 10 + digit <= limit before computing it, so the test itself cannot
      // overflow.
      if (value > (limit - digit) / 10) return false;
      value = value * 10 + digit;
    }
    return true;
  }

  static constexpr std::size_t buffer_size = 65536;
  byte_reader& source_;
  inflater z_;
  std::string input_;
  std::size_t used_ = 0;
  std::string pending_;
};

}  // namespace

// Reads the whole content with any type wanted and no sink.
result<object> parse_loose_object(std::string_view file_bytes) {
  memory_reader source(file_bytes);
  return loose_object_reader(source).read();
}

// Each store starts with its own delta base cache; packed_reader replaces it with the cache of the
// store it copies.
object_store::object_store(rooted_file_space repository_files)
    : files_(std::move(repository_files)), bases_(std::make_shared<delta_base_cache>(default_stored_base_cache_budget)) {}
object_store::object_store(object_store&&) noexcept = default;
object_store& object_store::operator=(object_store&&) noexcept = default;
// The pack files are only read: closing them can lose nothing.
object_store::~object_store() = default;

// The outer optional records that the lookup was done. The inner one is empty when no such
// directory exists or objects cannot be listed. Directories made later are not seen.
std::optional<std::string> object_store::incoming_directory() {
  if (!incoming_) {
    incoming_.emplace();
    if (auto entries = files_.read_directory("objects")) {
      for (const auto& e : *entries) {
        if (e.kind == platform::file_kind::directory && e.name.size() > incoming_prefix.size() &&
            e.name.starts_with(incoming_prefix)) {
          *incoming_ = "objects/" + e.name;  // entries come in ascending order: the last wins
        }
      }
    }
  }
  return *incoming_;
}

result<object> object_store::read_loose_object(const object_hash& hash) {
  return read_loose(hash, destination{wanted_type::any, nullptr, nullptr});
}

result<object> object_store::read_loose(const object_hash& hash, destination to) {
  auto opened = files_.open(loose_name("objects", hash));
  // Only a missing main file sends the lookup to the incoming directory; if the file is missing
  // there too, the first failure stays and becomes object_not_found.
  if (!opened && opened.error().is(errors::not_exist)) {
    if (auto incoming = incoming_directory()) {
      if (auto second = files_.open(loose_name(*incoming, hash))) opened = std::move(second);
    }
  }
  if (!opened) {
    if (opened.error().is(errors::not_exist)) return fail(errors::object_not_found);
    return fail(opened.error());
  }
  platform::file& f = *opened;
  file_reader source(f);
  auto obj = loose_object_reader(source).read(to.wanted, to.sink);
  TRY(close_after(f, status_of(obj)));
  return obj;
}

result<std::vector<object_hash>> object_store::list_packs() const {
  std::vector<object_hash> packs;
  auto entries = files_.read_directory(pack_directory);
  if (!entries) {
    // A repository without a pack directory has no packs; that is not a failure.
    if (entries.error().is(errors::not_exist)) return packs;
    return fail(entries.error());
  }
  for (const auto& e : *entries) {
    const std::string_view name = e.name;
    if (!name.starts_with("pack-") || !name.ends_with(".pack")) continue;
    // Strips "pack-" and ".pack", five bytes each; names whose hex gives a zero hash are skipped.
    const object_hash h = hash_from_hex(name.substr(5, name.size() - 10));
    if (!h.is_zero()) packs.push_back(h);
  }
  return packs;
}

status object_store::load_pack_indexes() {
  // A failure leaves indexes_loaded_ false, so a later call tries again. emplace keeps any index
  // already present for the same pack, such as a registered one.
  if (indexes_loaded_) return {};
  TRY_ASSIGN(auto packs, list_packs());
  for (const auto& pack : packs) {
    auto index = read_pack_index(files_, pack);
    if (!index) return fail(pack_file_failure(std::move(index).error()));
    indexes_.emplace(pack, std::make_shared<const pack_index>(std::move(*index)));
  }
  indexes_loaded_ = true;
  return {};
}

void object_store::register_pack_index(const object_hash& pack, std::shared_ptr<const pack_index> index) {
  // Replaces an index already held for the pack; indexes_loaded_ is untouched, so a later
  // load_pack_indexes still reads the stored ones.
  indexes_.insert_or_assign(pack, std::move(index));
}

// The next pack_file call for this pack opens the file again.
void object_store::close_pack(const object_hash& pack) { pack_files_.erase(pack); }

result<pack_window*> object_store::pack_file(const object_hash& pack) {
  auto open = pack_files_.find(pack);
  if (open == pack_files_.end()) {
    auto opened = files_.open(pack_file_name(pack));
    if (!opened) return fail(pack_file_failure(std::move(opened).error()));
    // The window refers to the file member of its own open_pack, so each open_pack lives behind a
    // unique_ptr and never moves.
    open = pack_files_.emplace(pack, std::make_unique<open_pack>(std::move(*opened), window_sizes_)).first;
  }
  return &open->second->window;
}

result<object> object_store::read_packed_object(const object_hash& hash) {
  return read_packed(hash, destination{wanted_type::any, nullptr, nullptr});
}

result<object> object_store::read_packed(const object_hash& hash, destination to) {
  TRY(load_pack_indexes());
  // Indexes are visited in order of pack checksum; the first that holds the hash gives the object.
  for (const auto& [pack, index] : indexes_) {
    auto offset = index->offset_of(hash);
    if (!offset) continue;
    TRY_ASSIGN(pack_window* const f, pack_file(pack));
    // Made at the first packed read and sharing bases_, the cache packed_readers also share.
    if (!reading_) reading_ = std::make_unique<pack_reading>(bases_);
    if (to.sink != nullptr) {
      // An object that is no delta goes from the pack to the sink as it inflates.
      TRY_ASSIGN(const pack_entry_header header, read_entry_header(*f, *offset));
      // A delta falls through: it is built whole in memory and then written.
      if (!is_delta(header.type)) {
        if (is_wanted(header.type, to.wanted)) TRY(write_pack_entry_content(*f, *offset, header, *reading_, *to.sink));
        return object{header.type, {}};
      }
    }
    TRY_ASSIGN(object obj, read_pack_object(*f, *index, *offset, *reading_));
    if (to.sink != nullptr) {
      if (is_wanted(obj.type, to.wanted)) TRY(to.sink->write(obj.content));
      // With a sink the object given back carries only its type.
      obj.content.clear();
    }
    return obj;
  }
  return fail(errors::object_not_found);
}

object_store object_store::packed_reader() const {
  // The pack files and reading_ are not copied, so the new store opens its own handles and makes
  // its own inflater.
  object_store reader(files_);
  reader.indexes_loaded_ = indexes_loaded_;
  reader.indexes_ = indexes_;
  reader.incoming_ = incoming_;
  // Readers take the blobs of a tree about in pack order, few of them
  // deltas; the bases of those deltas, read by any of them, serve all.
  reader.window_sizes_ = {16 * 1024, 64 * 1024, 2};
  reader.bases_ = bases_;
  return reader;
}

result<std::optional<std::string>> object_store::read_packed_blob_within(const object_hash& hash,
                                                                         std::uint64_t limit) {
  // Never loads the indexes itself; before they are loaded it finds nothing.
  if (!indexes_loaded_) return std::optional<std::string>();
  for (const auto& [pack, index] : indexes_) {
    auto offset = index->offset_of(hash);
    if (!offset) continue;
    TRY_ASSIGN(pack_window* const f, pack_file(pack));
    if (!reading_) reading_ = std::make_unique<pack_reading>(bases_);
    TRY_ASSIGN(const pack_entry_header header, read_entry_header(*f, *offset));
    if (is_delta(header.type)) {
      TRY_ASSIGN(const std::optional<delta_sizes> sizes, read_delta_sizes(*f, *offset, header, *reading_));
      // Both sizes of a delta are checked before it is built. Its final type is known only after
      // the build, hence the check below.
      if (!sizes || sizes->base > limit || sizes->result > limit) return std::optional<std::string>();
    } else if (header.type != object_type::blob || header.size > limit) {
      return std::optional<std::string>();
    }
    TRY_ASSIGN(object obj, read_pack_object(*f, *index, *offset, *reading_));
    if (obj.type != object_type::blob) return std::optional<std::string>();
    return std::optional<std::string>(std::move(obj.content));
  }
  return std::optional<std::string>();
}

result<bool> object_store::contains(const object_hash& hash) {
  TRY(load_pack_indexes());
  for (const auto& [pack, index] : indexes_) {
    // The index alone answers for packs; read_object then covers loose files and alternates, and
    // reads the object to do so.
    if (index->offset_of(hash)) return true;
  }
  auto found = read_object(wanted_type::any, hash);
  if (found) return true;
  if (not_found(found.error())) return false;
  return fail(found.error());
}

result<std::vector<std::string>> parse_alternates(std::string_view bytes, std::string source,
                                                  std::string_view repository_root) {
  std::vector<std::string> stores;
  line_reader lines(bytes, std::move(source));
  for (;;) {
    TRY_ASSIGN(const auto line, lines.next());
    if (!line) return stores;
    std::string objects_directory;
    if (platform::is_absolute_path(*line)) {
      objects_directory = platform::clean_path(*line);
    } else {
      // The first element is dropped and the rest is taken below the
      // repository directory: "../x/objects" names x/objects beside it.
      std::string relative = *line;
      // Backslashes become slashes first, so a line written with either splits the same way.
      std::replace(relative.begin(), relative.end(), '\\', '/');
      const auto slash = relative.find('/');
      // A line without a slash leaves nothing, which names the repository directory itself.
      relative = slash == std::string::npos ? std::string() : relative.substr(slash + 1);
      objects_directory = platform::join_path(repository_root, relative);
    }
    // Each entry names the repository directory above its objects directory, which is what a
    // nested store is opened on.
    stores.push_back(platform::join_path(objects_directory, ".."));
  }
}

result<std::vector<std::string>> object_store::list_alternates() const {
  // The full path only names the file in failure texts.
  TRY_ASSIGN(const std::string path, files_.full_path(alternates_file));
  TRY_ASSIGN(const std::optional<std::string> bytes, read_optional_file(files_, alternates_file));
  if (!bytes) return std::vector<std::string>();
  return parse_alternates(*bytes, path, files_.root());
}

result<object> object_store::read_object(wanted_type wanted, const object_hash& hash) {
  alternate_search search;
  return read_object_at_depth(destination{wanted, nullptr, nullptr}, hash, search);
}

result<object> object_store::read_object_into(wanted_type wanted, const object_hash& hash, byte_writer& sink) {
  // Counts what passes to the sink.
  class counting_writer final : public byte_writer {
   public:
    explicit counting_writer(byte_writer& to) : to_(to) {}
    status write(std::string_view bytes) override {
      written += bytes.size();
      return to_.write(bytes);
    }
    std::uint64_t written = 0;

   private:
    byte_writer& to_;
  };
  // Counting lets the alternates search tell whether any bytes have already gone to the caller's
  // sink.
  counting_writer counted(sink);
  alternate_search search;
  return read_object_at_depth(destination{wanted, &counted, &counted.written}, hash, search);
}

result<object> object_store::read_object_at_depth(destination to, const object_hash& hash,
                                                  alternate_search& alternates) {
  // When packs_first is true, pass 0 reads packed and pass 1 reads loose; otherwise the reverse,
  // and the packed pass loads the indexes.
  const bool packs_first = indexes_loaded_;
  for (int search = 0; search < 2; ++search) {
    const bool packed = (search == 0) == packs_first;
    auto found = packed ? read_packed(hash, to) : read_loose(hash, to);
    if (found) {
      // An object found with the wrong type is reported missing without trying alternates.
      if (!is_wanted(found->type, to.wanted)) return fail(errors::object_not_found);
      return found;
    }
    if (!not_found(found.error())) return found;
  }
  return read_from_alternates(to, hash, alternates);
}

result<object> object_store::read_from_alternates(destination to, const object_hash& hash,
                                                  alternate_search& search) {
  std::vector<std::string>& path = search.path;
  // The top store is recorded at depth 0, so an alternate that lists it back skips it. A nested
  // store was already recorded by its caller, and try_emplace leaves that entry.
  const std::string own = platform::clean_path(files_.root());
  search.searched.try_emplace(own, path.size());
  auto stores = list_alternates();
  // An unreadable alternates list counts as finding nothing.
  if (!stores) return fail(errors::object_not_found);
  path.push_back(own);
  // Counts the stores on the path, this one included: the top store's alternates are at depth 1,
  // and with the limit of 8 they are searched only down to depth 7.
  const std::size_t depth = path.size();
  for (const auto& directory : *stores) {
    // A store too deep holds nothing; nor does one already searched at this
    // depth or less deep (those still being searched included). However
    // the stores list each other, the work stays bounded.
    if (depth >= static_cast<std::size_t>(max_alternate_depth)) continue;
    const auto [entry, first_time] = search.searched.try_emplace(directory, depth);
    if (!first_time) {
      // A store reached before at this depth or less is skipped. One now reached less deep gets
      // the lesser depth, and only its alternates are read again, since its own objects were
      // searched already.
      if (entry->second <= depth) continue;
      entry->second = depth;
    }
    // A fresh store per alternate, loading its own indexes and opening its own files, and dropped
    // after the lookup.
    object_store alternate{rooted_file_space(directory)};
    auto found = first_time ? alternate.read_object_at_depth(to, hash, search)
                            : alternate.read_from_alternates(to, hash, search);
    // Once the sink holds bytes, any outcome, failure included, is final: another store would
    // write the content a second time.
    if (found || (to.written != nullptr && *to.written > 0)) {
      path.pop_back();
      return found;
    }
  }
  // The path is popped on every return, so the caller's path is as it was.
  path.pop_back();
  return fail(errors::object_not_found);
}

}  // namespace pull
