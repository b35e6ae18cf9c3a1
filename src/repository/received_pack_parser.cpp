#include "repository/received_pack_parser.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_cursor.hpp"
#include "base/format.hpp"
#include "base/inflater.hpp"
#include "base/sha1.hpp"
#include "repository/object.hpp"
#include "repository/pack_entry.hpp"

namespace pull {

namespace {

constexpr std::uint32_t supported_version = 2;
// Room reserved up front on the remote's word; more grows as data really arrives.
constexpr std::uint32_t max_reserved_entries = 1 << 16;
// The largest commit, tree or tag that is no delta whose content is kept
// while it arrives, to record its links.
constexpr std::uint64_t max_linked_size = std::uint64_t(16) << 20;

error unexpected_eof() { return error(errors::unexpected_eof); }

// A failure of the inflater before the stream's two-byte header was taken
// is a failure to start the stream at all.
error inflate_failure(const inflater& z, error e) {
  if (z.header_done() || !(e.is(errors::zlib_header) || e.is(errors::eof) || e.is(errors::unexpected_eof))) return e;
  return error::wrap("zlib reset error", e.is(errors::zlib_header) ? std::move(e) : unexpected_eof());
}

// The pack as the parser reads it, in order: every byte taken goes into the
// pack's SHA-1 and into the CRC-32 of the current entry.
class pack_input final : public entry_data {
 public:
  explicit pack_input(arriving_pack& pack) : pack_(pack) {}

  // The offset of the next byte.
  std::uint64_t offset() const { return offset_; }

  // The bytes that can be taken now, not taking them; empty at the end of the data.
  result<std::string_view> peek() override {
    if (bytes_.empty()) {
      TRY_ASSIGN(bytes_, pack_.bytes_from(offset_));
    }
    return bytes_;
  }

  // Takes the first `n` bytes that peek gave.
  void take(std::size_t n) override {
    const char* bytes = bytes_.data();
    pack_hash_.update(bytes, n);
    entry_crc_ = crc32(entry_crc_, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n));
    bytes_.remove_prefix(n);
    offset_ += n;
  }

  // One byte; "EOF" at the end of the data.
  result<std::uint8_t> byte() {
    TRY_ASSIGN(const std::string_view rest, peek());
    if (rest.empty()) return fail(errors::eof);
    const auto b = static_cast<std::uint8_t>(rest.front());
    take(1);
    return b;
  }

  // Exactly out.size() bytes: "EOF" when the data ends before the first of
  // them, "unexpected EOF" when it ends partway.
  status read(std::span<char> out) {
    std::size_t got = 0;
    while (got < out.size()) {
      TRY_ASSIGN(const std::string_view rest, peek());
      if (rest.empty()) return fail(end_of_data(got > 0));
      const std::size_t n = std::min(rest.size(), out.size() - got);
      std::copy_n(rest.data(), n, out.data() + got);
      take(n);
      got += n;
    }
    return {};
  }

  void start_entry() { entry_crc_ = crc32(0, nullptr, 0); }
  std::uint32_t entry_crc() const { return static_cast<std::uint32_t>(entry_crc_); }
  // The SHA-1 of every byte taken so far.
  object_hash digest() const { return pack_hash_.digest(); }

 private:
  arriving_pack& pack_;
  // Bytes at hand not yet taken; valid until the pack is next asked.
  std::string_view bytes_;
  std::uint64_t offset_ = 0;
  sha1 pack_hash_;
  uLong entry_crc_ = 0;
};

// Reads the pack in the order of its bytes, then has its deltas resolved.
class pack_parser {
 public:
  pack_parser(arriving_pack& pack, std::size_t cache_budget, object_links* links, std::size_t threads)
      : pack_(pack), in_(pack), cache_budget_(cache_budget), threads_(threads), links_(links) {}

  result<received_pack> parse() {
    TRY_ASSIGN(const std::uint32_t count, read_header());
    entries_.reserve(std::min(count, max_reserved_entries));
    for (std::uint32_t i = 0; i < count; ++i) TRY(read_entry());
    TRY(read_trailer());
    TRY(resolve_deltas(entries_, {trailer_offset_, [this] { return pack_.reader(trailer_offset_); }, cache_budget_,
                                  links_, threads_}));
    TRY(check_distinct());
    if (links_ != nullptr) links_->finish();
    return records();
  }

 private:
  // A big-endian 32-bit number.
  result<std::uint32_t> read_number() {
    std::array<char, 4> field;
    TRY(in_.read(field));
    return static_cast<std::uint32_t>(big_endian_value(std::string_view(field.data(), field.size())));
  }

  // The signature, the version and the object count.
  result<std::uint32_t> read_header() {
    std::array<char, 4> signature;
    TRY(in_.read(signature));
    if (std::string_view(signature.data(), signature.size()) != "PACK") {
      return fail("malformed pack file signature");
    }
    TRY_ASSIGN(const std::uint32_t version, read_number());
    if (version != supported_version) return fail(format("unsupported packfile version: %d", {version}));
    return read_number();
  }

  status read_entry() {
    parsed_entry e;
    e.offset = in_.offset();
    in_.start_entry();
    TRY_ASSIGN(const pack_entry_header header, decode_pack_entry_header(in_, e.offset));
    e.type = header.type;
    if (e.type == object_type::ofs_delta) {
      TRY_ASSIGN(e.base, entry_at(header.base_offset));
    } else if (e.type == object_type::ref_delta) {
      e.hash = header.base_hash;
    }
    e.header_size = static_cast<std::uint8_t>(header.header_size);
    e.large = !is_delta(e.type) && header.size > large_object_size;
    TRY(read_data(e, header.size));
    e.crc32 = in_.entry_crc();
    entries_.push_back(e);
    return {};
  }

  // An offset delta's base, which must be an earlier entry starting exactly
  // at the offset; gives that entry.
  result<std::uint32_t> entry_at(std::uint64_t base_offset) {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), base_offset,
                                        [](const parsed_entry& e, std::uint64_t at) { return e.offset < at; });
    if (found == entries_.end() || found->offset != base_offset) return fail(errors::object_not_found);
    return static_cast<std::uint32_t>(found - entries_.begin());
  }

  // Inflates the entry's data. An object that is no delta is named while
  // it inflates, from the header its declared size gives; the data of every
  // entry is dropped and read again when a delta needs it.
  status read_data(parsed_entry& e, std::uint64_t declared_size) {
    const object_type type = e.type;
    const bool named = !is_delta(type);
    if (named) {
      object_hash_.update(type_name(type));
      object_hash_.update(format(" %d", {static_cast<unsigned long long>(declared_size)}));
      object_hash_.update(std::string_view("\0", 1));
    }
    // The links of a commit, tree or tag are taken from its whole content.
    const bool keep = links_ != nullptr && named && type != object_type::blob && declared_size <= max_linked_size;
    whole_.clear();
    const inflated_piece_sink take_piece = [&](std::string_view piece) {
      if (named) object_hash_.update(piece);
      if (keep) whole_.append(piece);
      return status();
    };
    piece_.clear();
    const status inflated = inflate_entry_of_size(in_, z_, declared_size, e.offset, piece_, &take_piece);
    if (!inflated) return fail(inflate_failure(z_, inflated.error()));
    if (named) e.hash = object_hash_.take_digest();
    if (links_ != nullptr && named) {
      if (keep) {
        links_->add(type, e.hash, whole_);
      } else {
        links_->add_without_content(type, e.hash);
      }
    }
    return {};
  }

  // The trailer, which must be the SHA-1 of everything before it.
  status read_trailer() {
    const object_hash computed = in_.digest();
    trailer_offset_ = in_.offset();
    std::array<char, object_hash::size> trailer;
    TRY(in_.read(trailer));
    checksum_ = hash_from_bytes(std::string_view(trailer.data(), trailer.size()));
    if (checksum_ != computed) return fail("pack checksum mismatch");
    return {};
  }

  // A server never sends one object twice, and an index can list it only
  // once: such a pack is refused.
  status check_distinct() const {
    std::vector<object_hash> names;
    names.reserve(entries_.size());
    for (const parsed_entry& e : entries_) names.push_back(e.hash);
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) return fail(format("pack holds object %s more than once", {twice->hex()}));
    return {};
  }

  received_pack records() const {
    received_pack pack{checksum_, {}, trailer_offset_ + object_hash::size};
    pack.records.reserve(entries_.size());
    for (const parsed_entry& e : entries_) pack.records.push_back({e.hash, e.offset, e.crc32});
    return pack;
  }

  arriving_pack& pack_;
  pack_input in_;
  std::size_t cache_budget_;
  std::size_t threads_;  // as the caller asked; 0 for the default
  inflater z_;
  // Names each object that is no delta as it arrives; the parse ends at
  // the first entry that fails, so what a failed one gave it is never used.
  sha1 object_hash_;
  std::string piece_;  // inflated bytes of an arriving entry
  // Where the links of the objects go, when they are recorded.
  object_links* links_;
  std::string whole_;  // the content of an arriving commit, tree or tag whose links are recorded
  std::vector<parsed_entry> entries_;
  std::uint64_t trailer_offset_ = 0;
  object_hash checksum_;
};

}  // namespace

result<received_pack> parse_received_pack(arriving_pack& pack, std::size_t cache_budget, object_links* links,
                                          std::size_t threads) {
  return pack_parser(pack, cache_budget, links, threads).parse();
}

}  // namespace pull
