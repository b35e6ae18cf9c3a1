#include "remote/received_pack.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>
#include <utility>

#include "base/byte_cursor.hpp"
#include "base/format.hpp"
#include "base/inflater.hpp"
#include "base/sha1.hpp"
#include "platform/process.hpp"
#include "repository/delta.hpp"
#include "repository/file_io.hpp"
#include "repository/object.hpp"
#include "repository/pack_entry.hpp"
#include "repository/pack_window.hpp"

namespace pull {

namespace {

constexpr std::string_view pack_directory = "objects/pack";
constexpr std::string_view temporary_prefix = "tmp_pack_";
constexpr std::uint32_t supported_version = 2;
// Bytes moved at a time from the stream to the file.
constexpr std::size_t chunk_size = 256 * 1024;
// The most inflated bytes one call of the inflater adds.
constexpr std::size_t inflate_step = 1 << 20;
// Room reserved up front on the remote's word; more grows as data really arrives.
constexpr std::uint32_t max_reserved_entries = 1 << 16;
// What the budget charges for keeping an object besides its content.
constexpr std::size_t cache_slot_cost = 64;
constexpr std::uint32_t no_base = 0xffffffffu;
// Deltas enough to keep one more thread busy for longer than it takes to start it.
constexpr std::size_t deltas_per_worker = 16384;
// Buffers of objects a delta worker keeps for their room, and the largest room kept.
constexpr std::size_t max_spare_buffers = 8;
constexpr std::size_t max_spare_buffer_size = 256 * 1024;
// An object above this size, or a delta whose base and result together are,
// is built by one worker at a time: the others hold only smaller objects
// beyond the shared budget.
constexpr std::uint64_t large_object_size = std::uint64_t(4) << 20;
// The largest commit, tree or tag that is no delta whose content is kept
// while it arrives, to record its links.
constexpr std::uint64_t max_linked_size = std::uint64_t(16) << 20;

constexpr std::uint8_t ofs_delta_kind = 6;
constexpr std::uint8_t ref_delta_kind = 7;

bool is_delta(std::uint8_t kind) { return kind == ofs_delta_kind || kind == ref_delta_kind; }

error unexpected_eof() { return error(errors::unexpected_eof); }
error too_large() { return error("object too large"); }
error corrupt_entry() { return error("corrupt pack entry"); }

// A failure of the inflater before the stream's two-byte header was taken
// is a failure to start the stream at all.
error inflate_failure(const inflater& z, error e) {
  if (z.header_done()) return e;
  return error::wrap("zlib reset error", e.is(errors::zlib_header) ? std::move(e) : unexpected_eof());
}

// The temporary file as the parser reads it: never past what has been
// written, every byte taken going into the pack's SHA-1 and into the CRC-32
// of the current entry.
class pack_input {
 public:
  pack_input(pack_window& window, pack_progress& progress) : window_(window), progress_(progress) {}

  // The offset of the next byte.
  std::uint64_t offset() const { return offset_; }

  // The bytes that can be taken now, not taking them; empty at the end of the data.
  result<std::string_view> peek() {
    if (bytes_.empty()) TRY(fill());
    return bytes_;
  }

  // Takes the first `n` bytes that peek gave.
  void take(std::size_t n) {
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
      if (rest.empty()) return fail(got == 0 ? error(errors::eof) : unexpected_eof());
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
  // Waits for bytes beyond the offset and takes a view of what there is of
  // them, never past what has been written.
  status fill() {
    const std::uint64_t written = progress_.wait_past(offset_);
    bytes_ = {};
    if (written <= offset_) return {};
    window_.set_limit(written);
    TRY_ASSIGN(bytes_, window_.bytes_at(offset_));
    if (bytes_.empty()) return fail(format("read %s: the file ends before the bytes written", {window_.file().path()}));
    return {};
  }

  pack_window& window_;
  pack_progress& progress_;
  // Bytes of the window not yet taken; valid until the window is next asked.
  std::string_view bytes_;
  std::uint64_t offset_ = 0;
  sha1 pack_hash_;
  uLong entry_crc_ = 0;
};

// An entry whose zlib data inflates to another size than its header declares.
error size_mismatch(std::uint64_t offset) {
  return error(format("pack entry at offset %d inflates to another size than its header declares",
                      {static_cast<unsigned long long>(offset)}));
}

// Inflates an entry's zlib stream as it arrives, in pieces of at most
// inflate_step bytes that go into `hash` when it is given, and are added to
// `whole` when it is given, and are dropped otherwise. The data must come to
// exactly `declared_size` bytes.
status inflate_arriving(pack_input& in, inflater& z, std::uint64_t declared_size, sha1* hash,
                        std::uint64_t entry_offset, std::string& piece, std::string* whole) {
  z.reset();
  std::uint64_t produced = 0;
  while (!z.finished()) {
    TRY_ASSIGN(const std::string_view window, in.peek());
    piece.clear();
    // One byte of room beyond the declared size shows data that is too long.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(inflate_step, declared_size + 1 - produced));
    auto used = z.inflate(window, piece, room);
    if (!used) return fail(inflate_failure(z, std::move(used).error()));
    in.take(*used);
    if (*used == 0 && piece.empty() && !z.finished()) return fail(corrupt_entry());
    produced += piece.size();
    if (produced > declared_size) return fail(size_mismatch(entry_offset));
    if (hash != nullptr) hash->update(piece);
    if (whole != nullptr) whole->append(piece);
  }
  if (produced != declared_size) return fail(size_mismatch(entry_offset));
  return {};
}

// What the parser keeps of one entry: enough to find and read it again.
struct pack_entry {
  std::uint64_t offset = 0;  // of its first header byte
  // The object's name once known; until then, for a reference delta, the name of its base.
  object_hash hash;
  std::uint32_t crc32 = 0;
  std::uint32_t base = no_base;  // a delta's base entry, once known
  std::uint8_t kind = 0;         // the entry type of the pack format
  std::uint8_t header_size = 0;  // header bytes, the base's distance or name included
  bool large = false;            // an object that is no delta, above large_object_size
};

// Reads the pack in the order of the stream, then resolves its deltas.
class pack_parser {
 public:
  pack_parser(platform::file& pack, pack_progress& progress, std::size_t cache_budget, object_links* links,
              std::size_t threads)
      : window_(pack, sequential_reads), in_(window_, progress), cache_budget_(cache_budget), threads_(threads),
        links_(links) {}

  result<received_pack> parse() {
    TRY_ASSIGN(const std::uint32_t count, read_header());
    entries_.reserve(std::min(count, max_reserved_entries));
    for (std::uint32_t i = 0; i < count; ++i) TRY(read_entry());
    TRY(read_trailer());
    TRY(resolve_deltas());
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
    pack_entry e;
    e.offset = in_.offset();
    in_.start_entry();
    TRY_ASSIGN(const pack_entry_header header, decode_pack_entry_header(in_, e.offset));
    e.kind = static_cast<std::uint8_t>(header.type);
    if (e.kind == ofs_delta_kind) {
      TRY_ASSIGN(e.base, entry_at(header.base_offset));
    } else if (e.kind == ref_delta_kind) {
      e.hash = header.base_hash;
    }
    e.header_size = static_cast<std::uint8_t>(header.header_size);
    e.large = !is_delta(e.kind) && header.size > large_object_size;
    TRY(read_data(e, header.size));
    e.crc32 = in_.entry_crc();
    entries_.push_back(e);
    return {};
  }

  // An offset delta's base, which must be an earlier entry starting exactly
  // at the offset; gives that entry.
  result<std::uint32_t> entry_at(std::uint64_t base_offset) {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), base_offset,
                                        [](const pack_entry& e, std::uint64_t at) { return e.offset < at; });
    if (found == entries_.end() || found->offset != base_offset) return fail(errors::object_not_found);
    return static_cast<std::uint32_t>(found - entries_.begin());
  }

  // Inflates the entry's data. An object that is no delta is named while
  // it inflates, from the header its declared size gives; the data of every
  // entry is dropped and read again when a delta needs it.
  status read_data(pack_entry& e, std::uint64_t declared_size) {
    std::optional<sha1> hash;
    const auto type = static_cast<object_type>(e.kind);
    if (!is_delta(e.kind)) {
      hash.emplace();
      hash->update(type_name(type));
      hash->update(format(" %d", {static_cast<unsigned long long>(declared_size)}));
      hash->update(std::string_view("\0", 1));
    }
    // The links of a commit, tree or tag are taken from its whole content.
    const bool keep = links_ != nullptr && hash && type != object_type::blob && declared_size <= max_linked_size;
    whole_.clear();
    TRY(inflate_arriving(in_, z_, declared_size, hash ? &*hash : nullptr, e.offset, piece_, keep ? &whole_ : nullptr));
    if (hash) e.hash = hash->digest();
    if (links_ != nullptr && hash) {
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

  // Names every delta. Each delta becomes a child of its base; the objects
  // that are no delta and have children are the roots of trees of deltas,
  // which the workers take one whole tree at a time.
  status resolve_deltas() {
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].kind == ref_delta_kind) unlinked_.emplace(entries_[i].hash, i);
    }
    for (std::uint32_t i = 0; i < entries_.size() && !unlinked_.empty(); ++i) {
      if (!is_delta(entries_[i].kind)) link_reference_deltas(i);
    }
    unlinked_left_.store(unlinked_.size(), std::memory_order_relaxed);
    first_child_.assign(entries_.size() + 1, 0);
    for (const pack_entry& e : entries_) {
      if (e.base != no_base) ++first_child_[e.base + 1];
    }
    for (std::size_t i = 1; i < first_child_.size(); ++i) first_child_[i] += first_child_[i - 1];
    children_.resize(first_child_.back());
    {
      std::vector<std::uint32_t> filled(first_child_.begin(), first_child_.end() - 1);
      for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].base != no_base) children_[filled[entries_[i].base]++] = i;
      }
    }
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      if (!is_delta(entries_[i].kind) && first_child_[i + 1] > first_child_[i]) roots_.push_back(i);
    }
    run_workers();
    // The failure of the earliest entry that could not be named: the one
    // that resolving the deltas in pack order meets first.
    std::optional<std::uint32_t> first;
    const error* why = nullptr;
    for (const auto& w : workers_) {
      if (w->failed_entry && (!first || *w->failed_entry < *first)) {
        first = w->failed_entry;
        why = &*w->failure;
      }
    }
    for (std::uint32_t i = 0; i < entries_.size() && (!first || i < *first); ++i) {
      // Every earlier entry is named, so a base that was not linked is not in the pack before it.
      if (entries_[i].kind == ref_delta_kind && entries_[i].base == no_base) {
        first = i;
        why = nullptr;
        break;
      }
    }
    if (first) return fail(why != nullptr ? *why : error("reference delta not found"));
    if (links_ != nullptr) {
      for (const auto& w : workers_) links_->merge(std::move(w->links));
    }
    workers_.clear();
    return {};
  }

  // Starts the workers and waits for them all; the calling thread is one of
  // them. Workers that cannot be started are left out.
  void run_workers() {
    // Without a number from the caller, a pack of few deltas is resolved on fewer threads.
    const std::size_t asked = threads_ != 0 ? threads_
                                            : std::min(default_delta_threads(),
                                                       std::max<std::size_t>(1, children_.size() / deltas_per_worker));
    const std::size_t wanted = std::clamp<std::size_t>(asked, 1, std::max<std::size_t>(roots_.size(), 1));
    workers_.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) workers_.push_back(std::make_unique<delta_worker>(*this));
    std::vector<std::thread> started;
    started.reserve(wanted - 1);
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        started.emplace_back([this, i] { workers_[i]->run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    workers_.front()->run();
    for (std::thread& t : started) t.join();
  }

  // A server never sends one object twice, and an index can list it only
  // once: such a pack is refused.
  status check_distinct() const {
    std::vector<object_hash> names;
    names.reserve(entries_.size());
    for (const pack_entry& e : entries_) names.push_back(e.hash);
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) return fail(format("pack holds object %s more than once", {twice->hex()}));
    return {};
  }

  // Makes the named entry the base of the later reference deltas that ask
  // for its name and have no base yet. Before the workers start only.
  void link_reference_deltas(std::uint32_t entry) {
    auto [at, end] = unlinked_.equal_range(entries_[entry].hash);
    while (at != end) {
      if (at->second > entry) {
        entries_[at->second].base = entry;
        at = unlinked_.erase(at);
      } else {
        ++at;
      }
    }
  }

  // The later reference deltas that ask for the name of a delta just named
  // and have no base yet: they become its children. Any worker may call it.
  void take_reference_deltas(std::uint32_t entry, std::vector<std::uint32_t>& taken) {
    taken.clear();
    if (unlinked_left_.load(std::memory_order_relaxed) == 0) return;
    const std::lock_guard lock(unlinked_mutex_);
    auto [at, end] = unlinked_.equal_range(entries_[entry].hash);
    while (at != end) {
      if (at->second > entry) {
        entries_[at->second].base = entry;
        taken.push_back(at->second);
        at = unlinked_.erase(at);
      } else {
        ++at;
      }
    }
    unlinked_left_.store(unlinked_.size(), std::memory_order_relaxed);
    std::sort(taken.begin(), taken.end());
  }

  // The inflated data of an entry, read again from the file into `out`,
  // whose room is reused. Fails as inflate_pack_entry does, and with "object
  // too large" for data above max_object_size.
  status inflate_again(std::uint32_t entry, pack_window& window, inflater& z, std::string& out) const {
    const pack_entry& e = entries_[entry];
    const std::uint64_t end = entry + 1 < entries_.size() ? entries_[entry + 1].offset : trailer_offset_;
    TRY(inflate_pack_entry(window, e.offset + e.header_size, end, max_object_size + 1, 0, z, out));
    if (out.size() > max_object_size) return fail(too_large());
    return {};
  }

  // One thread's share of resolving deltas: whole trees of deltas, each
  // walked depth first from its root. The objects of the walk's path are
  // kept while children of theirs wait; when the objects kept by all
  // workers cost more than the budget, a worker drops those of its own path
  // farthest from its current object, and builds one again from the nearest
  // object still kept below it when its next child needs it.
  class delta_worker {
   public:
    explicit delta_worker(pack_parser& parser)
        : parser_(parser), window_(parser.window_.file(), scattered_reads), large_(parser.large_mutex_, std::defer_lock) {
      window_.set_limit(parser.trailer_offset_);
    }

    void run() {
      for (;;) {
        const std::size_t next = parser_.next_root_.fetch_add(1, std::memory_order_relaxed);
        if (next >= parser_.roots_.size()) break;
        const std::uint32_t root = parser_.roots_[next];
        if (root > parser_.first_failure_.load(std::memory_order_relaxed)) break;
        walk(root);
        if (large_.owns_lock()) large_.unlock();
      }
    }

    object_links links;
    // The earliest entry this worker failed to name, and why.
    std::optional<std::uint32_t> failed_entry;
    std::optional<error> failure;

   private:
    struct step {
      std::uint32_t entry;
      std::string content;
      bool kept;  // content holds the object
      std::size_t next_child;  // in the entry's children, then in late_children
      std::vector<std::uint32_t> late_children;  // reference deltas linked once the entry was named
    };

    void note_failure(std::uint32_t entry, error e) {
      if (failed_entry && *failed_entry < entry) return;
      failed_entry = entry;
      failure = std::move(e);
      std::uint32_t seen = parser_.first_failure_.load(std::memory_order_relaxed);
      while (entry < seen && !parser_.first_failure_.compare_exchange_weak(seen, entry, std::memory_order_relaxed)) {
      }
    }

    std::size_t child_count(const step& s) const {
      return parser_.first_child_[s.entry + 1] - parser_.first_child_[s.entry] + s.late_children.size();
    }
    std::uint32_t child(const step& s, std::size_t i) const {
      const std::size_t own = parser_.first_child_[s.entry + 1] - parser_.first_child_[s.entry];
      return i < own ? parser_.children_[parser_.first_child_[s.entry] + i] : s.late_children[i - own];
    }

    void walk(std::uint32_t root) {
      type_ = static_cast<object_type>(parser_.entries_[root].kind);
      if (parser_.entries_[root].large) hold_large();
      std::string content = spare();
      const status inflated = parser_.inflate_again(root, window_, z_, content);
      if (!inflated) return note_failure(root, inflated.error());
      path_.clear();
      push(root, std::move(content));
      while (!path_.empty()) {
        step& top = path_.back();
        if (top.next_child == child_count(top)) {
          pop();
          continue;
        }
        const std::uint32_t entry = child(top, top.next_child++);
        if (entry > parser_.first_failure_.load(std::memory_order_relaxed)) continue;
        if (!top.kept) {
          // Building a base again fails only where the file changed under the parse.
          const status rebuilt = rebuild();
          if (!rebuilt) {
            note_failure(entry, rebuilt.error());
            continue;
          }
        }
        std::string object = spare();
        const status named = name(entry, path_.back().content, object);
        if (!named) {
          give_back(std::move(object));
          note_failure(entry, named.error());
          continue;
        }
        // A base none of whose children wait any more is dropped before its
        // child is kept; it stays on the path, which a base built again follows.
        if (path_.back().next_child == child_count(path_.back())) release(path_.back());
        parser_.take_reference_deltas(entry, late_);
        const std::size_t own = parser_.first_child_[entry + 1] - parser_.first_child_[entry];
        if (own + late_.size() > 0) {
          push(entry, std::move(object));
          path_.back().late_children.swap(late_);
        } else {
          give_back(std::move(object));
        }
      }
    }

    // Applies the entry's delta to its base, names the result and records it.
    status name(std::uint32_t entry, std::string_view base, std::string& content) {
      TRY(parser_.inflate_again(entry, window_, z_, instructions_));
      const auto sizes = declared_delta_sizes(instructions_);
      if (sizes && base.size() + sizes->result > large_object_size) hold_large();
      TRY(apply_delta(base, instructions_, content));
      parser_.entries_[entry].hash = hash_object(type_, content);
      if (parser_.links_ != nullptr) links.add(type_, parser_.entries_[entry].hash, content);
      return {};
    }

    // Makes this worker the one that builds large objects, until its tree of
    // deltas is walked: the objects it builds again from then on may be large too.
    void hold_large() {
      if (!large_.owns_lock()) large_.lock();
    }

    // A buffer for an object, with the room of one used before where there is one.
    std::string spare() {
      if (spares_.empty()) return {};
      std::string s = std::move(spares_.back());
      spares_.pop_back();
      return s;
    }

    // Keeps a buffer no longer needed for another object, when it is small.
    void give_back(std::string s) {
      if (spares_.size() >= max_spare_buffers || s.capacity() > max_spare_buffer_size) return;
      s.clear();
      spares_.push_back(std::move(s));
    }

    void push(std::uint32_t entry, std::string content) {
      parser_.kept_.fetch_add(cost_of(content), std::memory_order_relaxed);
      path_.push_back({entry, std::move(content), true, 0, {}});
      trim();
    }

    void pop() {
      release(path_.back());
      path_.pop_back();
    }

    // Drops objects of the path, farthest from its end first, while all
    // workers together keep more than the budget; the path's last object
    // stays.
    void trim() {
      for (std::size_t i = 0; i + 1 < path_.size(); ++i) {
        if (parser_.kept_.load(std::memory_order_relaxed) <= parser_.cache_budget_) return;
        release(path_[i]);
      }
    }

    void release(step& s) {
      if (!s.kept) return;
      parser_.kept_.fetch_sub(cost_of(s.content), std::memory_order_relaxed);
      s.kept = false;
      give_back(std::move(s.content));
      s.content = std::string();
    }

    // Builds the path's last object again from the nearest object below it
    // that is kept, or from the root read again.
    status rebuild() {
      std::size_t from = path_.size() - 1;
      while (from > 0 && !path_[from].kept) --from;
      std::string current = spare();
      if (path_[from].kept) {
        current = path_[from].content;
      } else {
        TRY(parser_.inflate_again(path_[from].entry, window_, z_, current));
      }
      std::string next = spare();
      for (std::size_t i = from + 1; i < path_.size(); ++i) {
        TRY(parser_.inflate_again(path_[i].entry, window_, z_, instructions_));
        TRY(apply_delta(current, instructions_, next));
        current.swap(next);
      }
      give_back(std::move(next));
      step& last = path_.back();
      parser_.kept_.fetch_add(cost_of(current), std::memory_order_relaxed);
      last.content = std::move(current);
      last.kept = true;
      trim();
      return {};
    }

    static std::size_t cost_of(const std::string& content) { return content.size() + cache_slot_cost; }

    pack_parser& parser_;
    pack_window window_;
    inflater z_;
    object_type type_ = object_type::blob;
    std::vector<step> path_;
    std::vector<std::uint32_t> late_;
    std::string instructions_;  // the delta data being applied
    // Buffers of objects no longer needed, kept for their room.
    std::vector<std::string> spares_;
    std::unique_lock<std::mutex> large_;  // on the parser's large_mutex_
  };

  received_pack records() const {
    received_pack pack{checksum_, {}, trailer_offset_ + object_hash::size};
    pack.records.reserve(entries_.size());
    for (const pack_entry& e : entries_) pack.records.push_back({e.hash, e.offset, e.crc32});
    return pack;
  }

  // The temporary file's bytes, for the parse as it arrives and for the deltas read again.
  pack_window window_;
  pack_input in_;
  std::size_t cache_budget_;
  std::size_t threads_;  // as the caller asked; 0 for the default
  inflater z_;
  std::string piece_;  // inflated bytes of an arriving entry
  // Where the links of the objects go, when they are recorded.
  object_links* links_;
  std::string whole_;  // the content of an arriving commit, tree or tag whose links are recorded
  std::vector<pack_entry> entries_;
  std::uint64_t trailer_offset_ = 0;
  object_hash checksum_;
  // Reference deltas by the name of their base, until a base is found;
  // once the workers run, taken under the mutex.
  std::unordered_multimap<object_hash, std::uint32_t> unlinked_;
  std::mutex unlinked_mutex_;
  std::atomic<std::size_t> unlinked_left_ = 0;
  // The deltas whose base is entry i: children_[first_child_[i]] up to
  // children_[first_child_[i + 1]], in pack order.
  std::vector<std::uint32_t> first_child_;
  std::vector<std::uint32_t> children_;
  // The objects that are no delta and have children, in pack order, and the next one to take.
  std::vector<std::uint32_t> roots_;
  std::atomic<std::size_t> next_root_ = 0;
  // The earliest entry known to fail: no later one needs naming.
  std::atomic<std::uint32_t> first_failure_ = no_base;
  // What the workers' paths keep, as the budget counts it.
  std::atomic<std::size_t> kept_ = 0;
  // Held by the worker that builds large objects.
  std::mutex large_mutex_;
  std::vector<std::unique_ptr<delta_worker>> workers_;
};

// How receiving ended.
struct reception {
  std::uint64_t written = 0;
  status stream;  // the stream's failure, if it failed
  status file;    // the failure to write the temporary file, if it failed
  result<received_pack> pack;
};

// Copies the stream into the file until it ends or fails, telling the
// parser of every write.
void copy_stream(byte_reader& stream, platform::file& out, pack_progress& progress, reception& r) {
  std::vector<char> buffer(chunk_size);
  for (;;) {
    auto n = stream.read(buffer);
    if (!n) {
      r.stream = fail(std::move(n).error());
      return;
    }
    if (*n == 0) return;
    r.file = out.write(std::string_view(buffer.data(), *n));
    if (!r.file) return;
    r.written += *n;
    progress.wrote(r.written);
  }
}

// Copies the stream into `out` while a second thread parses it through
// `in`. When no thread can be started, the file is parsed once it is whole.
reception receive(byte_reader& stream, platform::file& out, platform::file& in, std::size_t cache_budget,
                  object_links* links, std::size_t threads) {
  reception r;
  pack_progress progress;
  result<received_pack> parsed;
  std::optional<std::thread> parser;
  try {
    parser.emplace([&] { parsed = parse_received_pack(in, progress, cache_budget, links, threads); });
  } catch (const std::system_error&) {
  }
  copy_stream(stream, out, progress, r);
  progress.complete();
  if (parser) {
    parser->join();
  } else {
    parsed = parse_received_pack(in, progress, cache_budget, links, threads);
  }
  r.pack = std::move(parsed);
  return r;
}

// Why the received bytes can't be saved, if they can't.
std::optional<error> refusal(const reception& r) {
  if (!r.file) return r.file.error();
  if (r.written > 0 && r.pack) return std::nullopt;
  if (!r.stream) return r.stream.error();
  if (r.written == 0) return error("empty packfile");
  return r.pack.error();
}

// Closes what is still open of the temporary file and removes it.
void discard(const rooted_file_space& files, temporary_file& temporary, platform::file& reading) {
  // Cleanup: the failure that led here is the one reported.
  if (reading.is_open()) (void)reading.close();
  if (temporary.file.is_open()) (void)temporary.file.close();
  (void)files.remove(temporary.name);
}

status write_index(const rooted_file_space& files, received_pack& pack) {
  TRY_ASSIGN(platform::file out, files.create(pack_index_file_name(pack.checksum)));
  const status written = write_pack_index(std::move(pack.records), pack.checksum, out);
  return close_after(out, written);
}

// Cuts what followed the trailer, writes the index, gives the pack its name
// and makes its objects known to the store.
status save(object_store& objects, temporary_file& temporary, platform::file& reading, received_pack pack,
            std::uint64_t written) {
  const rooted_file_space& files = objects.files();
  TRY(reading.close());
  if (written > pack.size) TRY(temporary.file.truncate(pack.size));
  TRY(temporary.file.close());
  TRY(write_index(files, pack));
  // A stored pack of the same name is replaced, which some systems refuse while it is open.
  objects.close_pack(pack.checksum);
  TRY(files.rename(temporary.name, pack_file_name(pack.checksum)));
  TRY_ASSIGN(pack_index index, read_pack_index(files, pack.checksum));
  objects.register_pack_index(pack.checksum, std::make_shared<const pack_index>(std::move(index)));
  return {};
}

}  // namespace

void pack_progress::wrote(std::uint64_t total) {
  {
    const std::lock_guard lock(mutex_);
    written_ = total;
  }
  changed_.notify_one();
}

void pack_progress::complete() {
  {
    const std::lock_guard lock(mutex_);
    complete_ = true;
  }
  changed_.notify_one();
}

std::uint64_t pack_progress::wait_past(std::uint64_t position) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return written_ > position || complete_; });
  return written_;
}

std::size_t default_delta_threads() {
  return std::clamp<std::size_t>(platform::available_processors(), 1, max_delta_threads);
}

result<received_pack> parse_received_pack(platform::file& pack, pack_progress& progress, std::size_t cache_budget,
                                          object_links* links, std::size_t threads) {
  return pack_parser(pack, progress, cache_budget, links, threads).parse();
}

status store_received_pack(object_store& objects, byte_reader& pack_stream, std::size_t cache_budget,
                           object_links* links, std::size_t threads) {
  TRY(objects.load_pack_indexes());
  const rooted_file_space& files = objects.files();
  TRY_ASSIGN(temporary_file temporary, files.make_temporary_file(pack_directory, temporary_prefix, 0666));
  auto reading = files.open(temporary.name);
  if (!reading) {
    platform::file none;
    discard(files, temporary, none);
    return fail(reading.error());
  }
  reception r = receive(pack_stream, temporary.file, *reading, cache_budget, links, threads);
  if (const auto refused = refusal(r)) {
    discard(files, temporary, *reading);
    return fail(*refused);
  }
  const status saved = save(objects, temporary, *reading, std::move(*r.pack), r.written);
  if (!saved) {
    discard(files, temporary, *reading);
    return saved;
  }
  return r.stream;
}

}  // namespace pull
