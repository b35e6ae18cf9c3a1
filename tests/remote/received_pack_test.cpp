// Storing received packs. Packs made by git, fed whole or in uneven pieces,
// must be stored as git itself indexes them; hand-made packs cover every way
// a stream can be short or damaged, and must leave nothing behind.
#include "remote/received_pack.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/sha1.hpp"
#include "repository/delta.hpp"
#include "repository/disk_state.hpp"
#include "repository/git_packs.hpp"
#include "repository/growing_pack_file.hpp"
#include "repository/pack_file.hpp"
#include "repository/received_pack_parser.hpp"
#include "platform/file_faults.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::path_exists;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// Hands out the bytes in pieces of uneven sizes, then ends, or fails with
// `failure` when one is given.
class piecewise_reader final : public byte_reader {
 public:
  explicit piecewise_reader(std::string_view bytes, std::optional<std::string> failure = std::nullopt)
      : bytes_(bytes), failure_(std::move(failure)) {}

  result<std::size_t> read(std::span<char> buffer) override {
    static constexpr std::size_t sizes[] = {1, 7, 3, 1000, 2, 65541, 13, 4096};
    if (bytes_.empty()) {
      if (failure_) return fail(*failure_);
      return 0;
    }
    const std::size_t n = std::min({buffer.size(), bytes_.size(), sizes[next_++ % std::size(sizes)]});
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::optional<std::string> failure_;
  std::size_t next_ = 0;
};

std::vector<std::string> files_in(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(directory, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// "pack-" and the pack's trailer in hex: the name its two files take.
std::string stored_name(const std::string& pack) {
  return "pack-" + to_hex(std::span(reinterpret_cast<const std::uint8_t*>(pack.data()) + pack.size() - 20, 20));
}

std::vector<std::string> stored_files(const std::string& pack) {
  return {stored_name(pack) + ".idx", stored_name(pack) + ".pack"};
}

// The index `git index-pack` writes for the pack.
std::string git_index_of(const std::string& pack) {
  temp_dir scratch;
  write_file(scratch / "p.pack", pack);
  git(scratch.path(), {"index-pack", "-o", scratch / "p.idx", scratch / "p.pack"});
  return read_file(scratch / "p.idx");
}

struct catted_object {
  std::string hash;
  std::string type;
  std::string content;
};

// `git cat-file --batch-all-objects --batch`: every object of the repository.
std::vector<catted_object> cat_all_objects(const std::string& dir) {
  const std::string out = git(dir, {"cat-file", "--batch-all-objects", "--batch"});
  std::vector<catted_object> objects;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t eol = out.find('\n', at);
    std::istringstream header(out.substr(at, eol - at));
    catted_object o;
    std::size_t size = 0;
    header >> o.hash >> o.type >> size;
    o.content = out.substr(eol + 1, size);
    objects.push_back(o);
    at = eol + 1 + size + 1;
  }
  return objects;
}

// A bare repository to store packs in.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { git(dir.path(), {"init", "-q", "--bare", "target.git"}); }

  std::vector<std::string> pack_directory() const { return files_in(git_dir + "/objects/pack"); }

  temp_dir dir;
  std::string git_dir = dir / "target.git";
  object_store objects{rooted_file_space(git_dir)};
};

// ---- Packs made by git ----

class GitPackTest : public ::testing::Test {
 protected:
  // A history of long delta chains, packed once with offset deltas and once
  // with reference deltas.
  static void SetUpTestSuite() {
    source = std::make_unique<temp_dir>();
    testing::make_history(source->path(), 700);
    all_objects = cat_all_objects(source->path());
    offset_pack = pack_objects(true);
    reference_pack = pack_objects(false);
  }
  static void TearDownTestSuite() { source.reset(); }

  static std::string pack_objects(bool offset_deltas) {
    const std::string command =
        std::string(
            "git rev-list --objects --all | git pack-objects -q --stdout --no-reuse-object --depth=50 --window=50") +
        (offset_deltas ? " --delta-base-offset" : "");
    const auto packed = testing::run({"sh", "-c", command}, source->path());
    EXPECT_EQ(packed.exit_status, 0);
    return packed.output;
  }

  static inline std::unique_ptr<temp_dir> source;
  static inline std::vector<catted_object> all_objects;
  static inline std::string offset_pack;
  static inline std::string reference_pack;
};

TEST_F(GitPackTest, StoresThePackAsGitIndexesIt) {
  struct store_case {
    std::string name;
    const std::string* pack;
    object_type delta_type;
    bool in_pieces;
    std::size_t cache_budget;
  };
  const store_case cases[] = {
      {"offset deltas, whole", &offset_pack, object_type::ofs_delta, false, default_delta_cache_budget},
      {"reference deltas, in pieces", &reference_pack, object_type::ref_delta, true, default_delta_cache_budget},
      // A budget below most objects' sizes: bases are evicted and read again from the file.
      {"offset deltas, in pieces, tiny cache", &offset_pack, object_type::ofs_delta, true, 4096},
      {"reference deltas, whole, tiny cache", &reference_pack, object_type::ref_delta, false, 4096},
  };
  ASSERT_GT(all_objects.size(), 3000u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir target;
    git(target.path(), {"init", "-q", "--bare", "."});
    object_store store{rooted_file_space(target.path())};
    memory_reader whole(*c.pack);
    piecewise_reader pieces(*c.pack);
    byte_reader& stream = c.in_pieces ? static_cast<byte_reader&>(pieces) : static_cast<byte_reader&>(whole);
    const status stored = store_received_pack(store, stream, c.cache_budget);
    ASSERT_TRUE(stored) << stored.error().message();

    const std::string name = target / ("objects/pack/" + stored_name(*c.pack));
    EXPECT_EQ(files_in(target / "objects/pack"), stored_files(*c.pack));
    EXPECT_EQ(read_file(name + ".pack"), *c.pack);
    EXPECT_EQ(read_file(name + ".idx"), git_index_of(*c.pack));

    // The pack is what the case is about: long chains of the one delta type.
    auto pack = platform::open_file(name + ".pack", platform::open_read, 0);
    ASSERT_TRUE(pack);
    int deepest = 0;
    std::set<object_type> delta_types;
    for (const auto& e : testing::verify_pack(target.path(), name + ".pack")) {
      deepest = std::max(deepest, e.depth);
      auto header = read_entry_header(*pack, e.offset);
      ASSERT_TRUE(header) << header.error().message();
      if (e.depth > 0) delta_types.insert(header->type);
    }
    EXPECT_GE(deepest, 40);
    EXPECT_EQ(delta_types, std::set<object_type>{c.delta_type});
    git(target.path(), {"fsck", "--strict", "--no-dangling"});

    for (const auto& o : all_objects) {
      auto read = store.read_object(wanted_type::any, hash_from_hex(o.hash));
      ASSERT_TRUE(read) << o.hash << ": " << read.error().message();
      EXPECT_EQ(type_name(read->type), o.type) << o.hash;
      ASSERT_EQ(read->content, o.content) << o.hash;
    }
  }
}

// The pack parsed from a file on `threads` threads, and the record of its links.
struct parse_outcome {
  result<received_pack> pack;
  object_links links;
};

parse_outcome parse_on_threads(const std::string& pack, std::size_t threads, std::size_t cache_budget) {
  temp_dir scratch;
  write_file(scratch / "p.pack", pack);
  parse_outcome out;
  auto file = platform::open_file(scratch / "p.pack", platform::open_read, 0);
  if (!file) {
    out.pack = fail(file.error());
    return out;
  }
  pack_progress progress;
  progress.wrote(pack.size());
  progress.complete();
  growing_pack_file arriving(*file, progress);
  out.pack = parse_received_pack(arriving, cache_budget, &out.links, threads);
  return out;
}

// Several threads must give what one thread gives: every record, and the
// same record of links.
void expect_same_as_one_thread(const std::string& pack) {
  const parse_outcome one = parse_on_threads(pack, 1, default_delta_cache_budget);
  ASSERT_TRUE(one.pack) << one.pack.error().message();
  struct thread_case {
    std::size_t threads;
    std::size_t cache_budget;
  };
  // A budget below most objects' sizes: bases are dropped and built again.
  for (const thread_case c : {thread_case{2, default_delta_cache_budget}, thread_case{4, default_delta_cache_budget},
                              thread_case{4, 4096}, thread_case{1, 4096}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", budget " + std::to_string(c.cache_budget));
    const parse_outcome many = parse_on_threads(pack, c.threads, c.cache_budget);
    ASSERT_TRUE(many.pack) << many.pack.error().message();
    EXPECT_EQ(many.pack->checksum, one.pack->checksum);
    EXPECT_EQ(many.pack->size, one.pack->size);
    ASSERT_EQ(many.pack->records.size(), one.pack->records.size());
    for (std::size_t i = 0; i < one.pack->records.size(); ++i) {
      EXPECT_EQ(many.pack->records[i].hash, one.pack->records[i].hash) << i;
      EXPECT_EQ(many.pack->records[i].offset, one.pack->records[i].offset) << i;
      EXPECT_EQ(many.pack->records[i].crc32, one.pack->records[i].crc32) << i;
      EXPECT_EQ(many.links.type_of(many.pack->records[i].hash), one.links.type_of(one.pack->records[i].hash)) << i;
    }
    ASSERT_EQ(many.links.usable(), one.links.usable());
    ASSERT_EQ(many.links.links().size(), one.links.links().size());
    for (std::size_t i = 0; i < one.links.links().size(); ++i) {
      EXPECT_EQ(many.links.links()[i].target, one.links.links()[i].target) << i;
      EXPECT_EQ(many.links.links()[i].wanted, one.links.links()[i].wanted) << i;
    }
    ASSERT_EQ(many.links.parent_links().size(), one.links.parent_links().size());
    for (std::size_t i = 0; i < one.links.parent_links().size(); ++i) {
      EXPECT_EQ(many.links.parent_links()[i].child, one.links.parent_links()[i].child) << i;
      EXPECT_EQ(many.links.parent_links()[i].parent, one.links.parent_links()[i].parent) << i;
    }
  }
}

TEST_F(GitPackTest, ThreadsResolveAsOneThreadDoes) {
  for (const std::string* pack : {&offset_pack, &reference_pack}) {
    SCOPED_TRACE(pack == &offset_pack ? "offset deltas" : "reference deltas");
    expect_same_as_one_thread(*pack);
  }
}

// ---- Hand-made packs ----

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string zlib_of(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

std::string entry_header(unsigned type, std::uint64_t size) {
  std::string out(1, static_cast<char>(type << 4 | (size & 0x0f)));
  for (size >>= 4; size != 0; size >>= 7) {
    out.back() = static_cast<char>(out.back() | 0x80);
    out.push_back(static_cast<char>(size & 0x7f));
  }
  return out;
}

// An offset delta's distance back to its base.
std::string distance(std::uint64_t d) {
  std::string out(1, static_cast<char>(d & 0x7f));
  while (d >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (--d & 0x7f)));
  return out;
}

std::string name_bytes(const object_hash& h) {
  return std::string(reinterpret_cast<const char*>(h.bytes.data()), object_hash::size);
}

// A delta that builds `result` by inserting it whole.
std::string delta_to(std::string_view base, std::string_view result) {
  auto length = [](std::uint64_t n) {
    std::string out;
    for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>(0x80 | (n & 0x7f)));
    return out + static_cast<char>(n);
  };
  std::string out = length(base.size()) + length(result.size());
  for (std::size_t at = 0; at < result.size(); at += 127) {
    const std::string_view piece = result.substr(at, 127);
    out += static_cast<char>(piece.size());
    out += piece;
  }
  return out;
}

std::string entry(unsigned type, std::string_view data) { return entry_header(type, data.size()) + zlib_of(data); }
std::string ofs_entry(std::uint64_t d, std::string_view delta) {
  return entry_header(6, delta.size()) + distance(d) + zlib_of(delta);
}
std::string ref_entry(const object_hash& base, std::string_view delta) {
  return entry_header(7, delta.size()) + name_bytes(base) + zlib_of(delta);
}

std::string pack_head(std::uint32_t count, std::uint32_t version = 2) { return "PACK" + be32(version) + be32(count); }
std::string with_trailer(const std::string& body) { return body + name_bytes(sha1::of(body)); }
std::string pack_of(const std::vector<std::string>& entries) {
  std::string body = pack_head(static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) body += e;
  return with_trailer(body);
}

const std::string base_content = "the base object's content\n";
const std::string derived_content = "derived from the base\n";
const std::string twice_derived_content = "derived from the derived object\n";
const object_hash base_name = hash_object(object_type::blob, base_content);
const object_hash derived_name = hash_object(object_type::blob, derived_content);
const std::string base_entry = entry(3, base_content);  // at offset 12
const std::string derived_entry = ofs_entry(base_entry.size(), delta_to(base_content, derived_content));
// A reference delta whose base is itself a delta.
const std::string twice_derived_entry = ref_entry(derived_name, delta_to(derived_content, twice_derived_content));
const std::string commit_content = "tree " + std::string(40, '0') + "\n";
const std::string small_pack = pack_of({base_entry, derived_entry, twice_derived_entry, entry(1, commit_content)});

TEST_F(StoreTest, StoresHandMadePacks) {
  struct store_case {
    std::string name;
    std::string after_trailer;
    std::optional<std::string> stream_failure;
  };
  const store_case cases[] = {
      {"the pack alone", "", std::nullopt},
      {"bytes after the trailer are cut off", "more bytes after the pack", std::nullopt},
      {"a stream that fails after the last byte", "", "connection reset"},
  };
  const std::string name = git_dir + "/objects/pack/" + stored_name(small_pack);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = small_pack + c.after_trailer;
    piecewise_reader reader(stream, c.stream_failure);
    const status stored = store_received_pack(objects, reader);
    if (c.stream_failure) {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error().message(), *c.stream_failure);
    } else {
      ASSERT_TRUE(stored) << stored.error().message();
    }
    EXPECT_EQ(pack_directory(), stored_files(small_pack));
    EXPECT_EQ(read_file(name + ".pack"), small_pack);
    EXPECT_EQ(read_file(name + ".idx"), git_index_of(small_pack));
    const std::pair<object_type, std::string> contents[] = {
        {object_type::blob, base_content},
        {object_type::blob, derived_content},
        {object_type::blob, twice_derived_content},
        {object_type::commit, commit_content},
    };
    for (const auto& [type, content] : contents) {
      auto read = objects.read_object(wanted_type::any, hash_object(type, content));
      ASSERT_TRUE(read) << content << read.error().message();
      EXPECT_EQ(read->type, type);
      EXPECT_EQ(read->content, content);
    }
  }
}

TEST_F(StoreTest, AnEmptyPackIsStoredAgainWithTheSameFiles) {
  const std::string empty = pack_of({});
  ASSERT_EQ(empty.size(), 32u);
  const std::string name = git_dir + "/objects/pack/" + stored_name(empty);
  std::string first_index;
  for (int round = 0; round < 2; ++round) {
    memory_reader reader(empty);
    const status stored = store_received_pack(objects, reader);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(pack_directory(), stored_files(empty));
    EXPECT_EQ(read_file(name + ".pack"), empty);
    if (round == 0) first_index = read_file(name + ".idx");
    EXPECT_EQ(read_file(name + ".idx"), first_index);
  }
  EXPECT_EQ(first_index, git_index_of(empty));
  EXPECT_EQ(first_index.substr(8, 1024), std::string(1024, '\0'));
}

TEST_F(StoreTest, FailuresLeaveNoFile) {
  const std::string blob_body = pack_head(1) + base_entry;
  const std::string blob_pack = with_trailer(blob_body);
  std::string bad_trailer = blob_pack;
  bad_trailer.back() ^= 1;
  const std::string compressed = zlib_of(base_content);
  std::string bad_adler = compressed;
  bad_adler.back() ^= 1;
  // A final stored block whose length and its complement disagree.
  const std::string bad_block = std::string("\x78\x01\x01\x05\x00\x00\x00", 7) + "abcde";
  const std::string bad_delta = delta_to("some other base", derived_content);
  const std::string size_text = "pack entry at offset 12 inflates to another size than its header declares";
  // Offset 12 + the base entry's size: the entry after the base.
  const std::string second_size_text = "pack entry at offset " + std::to_string(12 + base_entry.size()) +
                                       " inflates to another size than its header declares";
  const std::string derived_delta = delta_to(base_content, derived_content);
  const std::string twice = "pack holds object " + base_name.hex() + " more than once";

  struct failure_case {
    std::string name;
    std::string stream;
    std::string text;
    std::optional<std::string> stream_failure = std::nullopt;
  };
  const failure_case cases[] = {
      {"no byte", "", "empty packfile"},
      {"one byte", "P", "unexpected EOF"},
      {"two bytes", "PA", "unexpected EOF"},
      {"three bytes", "PAC", "unexpected EOF"},
      {"signature only", "PACK", "EOF"},
      {"inside the version", std::string("PACK\0\0", 6), "unexpected EOF"},
      {"bad signature", with_trailer("PACX" + be32(2) + be32(0)), "malformed pack file signature"},
      {"version 3", with_trailer(pack_head(0, 3)), "unsupported packfile version: 3"},
      {"inside the object count", "PACK" + be32(2) + std::string(1, '\0'), "unexpected EOF"},
      {"no entry where one is counted", pack_head(1), "EOF"},
      {"ends right after the last entry", blob_body, "EOF"},
      {"ends inside the trailer", blob_pack.substr(0, blob_pack.size() - 5), "unexpected EOF"},
      {"ends inside an entry header", pack_head(1) + "\xb5", "EOF"},
      {"ends inside a base's distance", pack_head(2) + base_entry + entry_header(6, 20) + "\x80", "EOF"},
      {"ends inside a base's name", pack_head(1) + entry_header(7, 20) + name_bytes(base_name).substr(0, 9),
       "unexpected EOF"},
      {"no zlib header", pack_head(1) + entry_header(3, 4), "zlib reset error: unexpected EOF"},
      {"bad zlib header", pack_head(1) + entry_header(3, 4) + "\x78\x02" + compressed.substr(2),
       "zlib reset error: zlib: invalid header"},
      {"corrupt deflate data", pack_of({entry_header(3, 5) + bad_block}), "flate: corrupt input before offset 5"},
      {"wrong Adler-32", pack_of({entry_header(3, base_content.size()) + bad_adler}), "zlib: invalid checksum"},
      {"cut inside the deflate data", pack_head(1) + entry_header(3, base_content.size()) + compressed.substr(0, 6),
       "unexpected EOF"},
      {"entry of type 5", pack_of({entry(5, "x")}), "invalid git object: type \"unknown\""},
      {"declared size too large", pack_of({entry_header(3, max_object_size + 1) + compressed}), "object too large"},
      {"offset base inside an entry",
       pack_of({base_entry, ofs_entry(base_entry.size() - 1, delta_to(base_content, "x"))}), "object not found"},
      {"offset base before the pack", pack_of({ofs_entry(13, delta_to(base_content, "x"))}), "object not found"},
      {"reference base later in the pack", pack_of({ref_entry(base_name, delta_to(base_content, "x")), base_entry}),
       "reference delta not found"},
      {"reference base outside the pack",
       pack_of({base_entry, ref_entry(derived_name, delta_to(derived_content, "x"))}), "reference delta not found"},
      {"malformed delta", pack_of({base_entry, ofs_entry(base_entry.size(), bad_delta)}), "invalid delta"},
      {"inflates to fewer bytes than declared", pack_of({entry_header(3, base_content.size() + 1) + compressed}),
       size_text},
      {"inflates to more bytes than declared", pack_of({entry_header(3, base_content.size() - 1) + compressed}),
       size_text},
      {"declares a size of 0 and inflates to more", pack_of({entry_header(3, 0) + compressed}), size_text},
      {"delta inflates to fewer bytes than declared",
       pack_of({base_entry, entry_header(6, derived_delta.size() + 3) + distance(base_entry.size()) +
                                zlib_of(derived_delta)}),
       second_size_text},
      {"delta with instructions left after its result",
       pack_of({base_entry, ofs_entry(base_entry.size(), derived_delta + "\x01x")}), "invalid delta"},
      {"one object twice", pack_of({base_entry, entry(1, commit_content), base_entry}), twice},
      {"a delta that builds an object already in the pack",
       pack_of({base_entry, ofs_entry(base_entry.size(), delta_to(base_content, base_content))}), twice},
      {"trailer that is not the pack's SHA-1", bad_trailer, "pack checksum mismatch"},
      {"stream fails at once", "", "connection reset", "connection reset"},
      {"stream fails inside the pack", small_pack.substr(0, 40), "connection reset", "connection reset"},
      {"stream fails inside a damaged pack", "PACX", "connection reset", "connection reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    piecewise_reader reader(c.stream, c.stream_failure);
    const status stored = store_received_pack(objects, reader);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), c.text);
    EXPECT_EQ(pack_directory(), std::vector<std::string>{});
  }
}

// Builds a pack entry by entry, knowing where each one starts.
class pack_builder {
 public:
  std::size_t add(const std::string& bytes) {
    offsets_.push_back(12 + body_.size());
    body_ += bytes;
    return offsets_.size() - 1;
  }
  std::size_t blob(std::string_view content) { return add(entry(3, content)); }
  // An offset delta on the entry `base`.
  std::size_t ofs(std::size_t base, std::string_view delta) { return add(ofs_entry(12 + body_.size() - offsets_[base], delta)); }
  std::size_t ref(const object_hash& base, std::string_view delta) { return add(ref_entry(base, delta)); }
  std::string pack() const { return with_trailer(pack_head(static_cast<std::uint32_t>(offsets_.size())) + body_); }

 private:
  std::string body_;
  std::vector<std::uint64_t> offsets_;
};

std::string version_of(int root, int depth) {
  return "root " + std::to_string(root) + ", version " + std::to_string(depth) + "\n" + std::string(40, 'x');
}

// A delta whose first command is the command 0, which no delta may hold.
std::string wrong_command(std::string_view base) {
  std::string out = delta_to(base, "x");
  out[out.size() - 2] = '\0';
  return out;
}

// Roots 0 to 5, each with a chain of offset deltas 12 deep and a second
// branch of 3 from its fourth version; roots 2 and 4 lead on through
// reference deltas, one on a root and one on a delta; `damage` may replace
// the delta data of any version (root, depth) or leave a reference delta's
// base out.
struct version_key {
  int root;
  int depth;
  bool operator==(const version_key&) const = default;
};
using damage = std::function<std::optional<std::string>(version_key, std::string_view base)>;

std::string forest_pack(const damage& damaged) {
  pack_builder b;
  std::vector<std::size_t> roots;
  std::vector<std::vector<std::size_t>> chains(6);
  auto delta_for = [&](version_key k, const std::string& base, const std::string& result) {
    if (damaged) {
      if (auto replaced = damaged(k, base)) return *replaced;
    }
    return delta_to(base, result);
  };
  for (int r = 0; r < 6; ++r) chains[r].push_back(b.blob(version_of(r, 0)));
  // The chains interleave in the pack, as a server's pack does.
  for (int d = 1; d <= 12; ++d) {
    for (int r = 0; r < 6; ++r) {
      chains[r].push_back(b.ofs(chains[r].back(), delta_for({r, d}, version_of(r, d - 1), version_of(r, d))));
    }
  }
  for (int r = 0; r < 6; ++r) {
    std::size_t at = chains[r][3];
    std::string base = version_of(r, 3);
    for (int d = 101; d <= 103; ++d) {
      at = b.ofs(at, delta_for({r, d}, base, version_of(r, d)));
      base = version_of(r, d);
    }
  }
  // A reference delta on a root, and one on a delta, with a reference delta on it in turn.
  b.ref(hash_object(object_type::blob, version_of(2, 0)), delta_for({2, 200}, version_of(2, 0), version_of(2, 200)));
  b.ref(hash_object(object_type::blob, version_of(4, 7)), delta_for({4, 200}, version_of(4, 7), version_of(4, 200)));
  b.ref(hash_object(object_type::blob, version_of(4, 200)), delta_for({4, 201}, version_of(4, 200), version_of(4, 201)));
  b.add(entry(1, commit_content));
  return b.pack();
}

TEST(ThreadedDeltasTest, ThreadsResolveAsOneThreadDoes) {
  const std::string pack = forest_pack(nullptr);
  expect_same_as_one_thread(pack);
  const parse_outcome parsed = parse_on_threads(pack, 4, default_delta_cache_budget);
  ASSERT_TRUE(parsed.pack) << parsed.pack.error().message();
  std::set<object_hash> names;
  for (const auto& r : parsed.pack->records) names.insert(r.hash);
  for (const version_key k : {version_key{0, 12}, {5, 12}, {3, 103}, {2, 200}, {4, 200}, {4, 201}}) {
    EXPECT_TRUE(names.contains(hash_object(object_type::blob, version_of(k.root, k.depth)))) << k.root << " " << k.depth;
  }
}

// Objects above the size that one worker at a time builds: large roots,
// and deltas whose results grow past it from small bases, on several roots.
TEST(ThreadedDeltasTest, LargeObjectsAreResolvedAsOneThreadDoes) {
  pack_builder b;
  for (int r = 0; r < 3; ++r) {
    const std::string large = std::string(5 << 20, static_cast<char>('a' + r));
    std::size_t at = b.blob(large);
    std::string base = large;
    for (int d = 1; d <= 3; ++d) {
      const std::string next = version_of(r, d) + base.substr(0, 1 << 20);
      at = b.ofs(at, delta_to(base, next));
      base = next;
    }
    const std::size_t small = b.blob(version_of(r, 0));
    const std::string grown = version_of(r, 0) + std::string(5 << 20, static_cast<char>('k' + r));
    b.ofs(small, delta_to(version_of(r, 0), grown));
  }
  expect_same_as_one_thread(b.pack());
}

TEST(ThreadedDeltasTest, TheFirstBadEntryInPackOrderIsReported) {
  // The entries of a version in the forest's pack order: roots, then the chains by depth, then the branches.
  const auto replace = [](std::vector<std::pair<version_key, std::string>> changes) -> damage {
    return [changes](version_key k, std::string_view base) -> std::optional<std::string> {
      for (const auto& [at, how] : changes) {
        if (!(at == k)) continue;
        if (how == "invalid") return delta_to("another base", "x");
        if (how == "command") return wrong_command(base);
        if (how == "extra") return delta_to(base, "x") + "\x01x";
      }
      return std::nullopt;
    };
  };
  struct failure_case {
    std::string name;
    damage damaged;
    std::string text;
  };
  const failure_case cases[] = {
      {"one bad delta deep in a chain", replace({{{3, 9}, "command"}}), "wrong delta command"},
      {"two bad deltas, the earlier on a later root", replace({{{5, 2}, "invalid"}, {{0, 8}, "command"}}),
       "invalid delta"},
      {"two bad deltas, the earlier on an earlier root", replace({{{0, 2}, "command"}, {{5, 8}, "invalid"}}),
       "wrong delta command"},
      {"a bad delta in a branch after one in a chain", replace({{{1, 102}, "invalid"}, {{4, 12}, "extra"}}),
       "invalid delta"},
      {"a bad delta below a reference delta's base", replace({{{4, 5}, "command"}, {{1, 1}, "unused"}}),
       "wrong delta command"},
      {"a bad reference delta after a bad offset delta", replace({{{2, 200}, "invalid"}, {{5, 103}, "command"}}),
       "wrong delta command"},
      {"a bad reference delta on a delta", replace({{{4, 201}, "invalid"}}), "invalid delta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pack = forest_pack(c.damaged);
    for (const std::size_t threads : {1, 2, 4, 6}) {
      for (const std::size_t budget : {default_delta_cache_budget, std::size_t(100)}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + ", budget " + std::to_string(budget));
        const parse_outcome parsed = parse_on_threads(pack, threads, budget);
        ASSERT_FALSE(parsed.pack);
        EXPECT_EQ(parsed.pack.error().message(), c.text);
      }
    }
  }
}

TEST(ThreadedDeltasTest, AReferenceDeltaWithoutBaseIsReportedInPackOrder) {
  // Packs of several roots where reference deltas have no base before them, among bad offset deltas.
  pack_builder missing_first;
  std::size_t last = missing_first.blob(base_content);
  for (int i = 0; i < 4; ++i) missing_first.blob(version_of(i, 0));
  missing_first.ref(derived_name, delta_to(derived_content, "x"));
  for (int d = 1; d <= 10; ++d) last = missing_first.ofs(last, delta_to(d == 1 ? base_content : version_of(9, d - 1), version_of(9, d)));
  missing_first.ofs(last, delta_to("another base", "x"));

  pack_builder bad_first;
  last = bad_first.blob(base_content);
  bad_first.ofs(last, delta_to("another base", "x"));
  for (int i = 0; i < 4; ++i) bad_first.blob(version_of(i, 0));
  bad_first.ref(derived_name, delta_to(derived_content, "x"));

  // A reference delta whose base is a later delta only.
  pack_builder base_later;
  base_later.blob(base_content);
  base_later.ref(derived_name, delta_to(derived_content, "x"));
  base_later.ofs(0, delta_to(base_content, derived_content));

  // The name twice: the reference delta builds on either, and the pack is refused for holding it twice.
  pack_builder twice;
  twice.blob(base_content);
  twice.ofs(0, delta_to(base_content, derived_content));
  twice.blob(derived_content);
  twice.ref(derived_name, delta_to(derived_content, twice_derived_content));
  twice.ref(hash_object(object_type::blob, twice_derived_content), delta_to(twice_derived_content, "y"));

  struct failure_case {
    std::string name;
    std::string pack;
    std::string text;
  };
  const failure_case cases[] = {
      {"missing base first", missing_first.pack(), "reference delta not found"},
      {"bad delta first", bad_first.pack(), "invalid delta"},
      {"base only later", base_later.pack(), "reference delta not found"},
      {"one object twice", twice.pack(), "pack holds object " + derived_name.hex() + " more than once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t threads : {1, 3, 6}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const parse_outcome parsed = parse_on_threads(c.pack, threads, default_delta_cache_budget);
      ASSERT_FALSE(parsed.pack);
      EXPECT_EQ(parsed.pack.error().message(), c.text);
    }
  }
}

// A pack whose trailer names a stored pack, but whose bytes differ, must not
// replace it.
TEST_F(StoreTest, AFalseTrailerReplacesNothing) {
  memory_reader first(small_pack);
  ASSERT_TRUE(store_received_pack(objects, first));
  const auto before = testing::tree_picture(git_dir + "/objects/pack");
  const std::string impostor =
      pack_of({base_entry}).substr(0, 12 + base_entry.size()) + small_pack.substr(small_pack.size() - 20);
  memory_reader second(impostor);
  const status stored = store_received_pack(objects, second);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "pack checksum mismatch");
  EXPECT_EQ(testing::tree_picture(git_dir + "/objects/pack"), before);
}


// ---- A parse failure stops the copy ----

// Gives `start`, then bytes without end (up to a bound, so that a store
// that read on would still end), counting what it gave.
class endless_reader final : public byte_reader {
 public:
  explicit endless_reader(std::string start) : start_(std::move(start)) {}

  result<std::size_t> read(std::span<char> buffer) override {
    if (given_ >= bound) return 0;
    std::size_t n = std::min(buffer.size(), std::size_t(64 * 1024));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t at = given_ + i;
      buffer[i] = at < start_.size() ? start_[at] : static_cast<char>(at * 7);
    }
    given_ += n;
    return n;
  }
  std::uint64_t given() const { return given_; }

  static constexpr std::uint64_t bound = std::uint64_t(1) << 30;

 private:
  std::string start_;
  std::uint64_t given_ = 0;
};

TEST_F(StoreTest, AParseFailureStopsTheCopy) {
  struct stop_case {
    std::string name;
    std::string start;
    std::string text;
  };
  const stop_case cases[] = {
      {"bad signature", "PACX", "malformed pack file signature"},
      {"version 3", pack_head(1, 3), "unsupported packfile version: 3"},
      {"an entry of type 5 after good ones", pack_head(1000) + base_entry + entry(1, commit_content) + entry(5, "x"),
       "invalid git object: type \"unknown\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    endless_reader reader(c.start);
    const status stored = store_received_pack(objects, reader);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), c.text);
    // The copy stopped a few pieces after the failure, far from the stream's end.
    EXPECT_LT(reader.given(), endless_reader::bound / 64);
    EXPECT_EQ(pack_directory(), std::vector<std::string>{});
  }
}

// ---- The order of the store's file operations ----

using platform::file_change;

// Whether the platform's file calls ask the fault hook (else the tests of
// the hook have nothing to see).
bool file_calls_ask_the_hook(const temp_dir& dir) {
  platform::set_file_change_hook([](file_change, const std::string&) { return std::optional<error>(error("no")); });
  auto probe = platform::open_file(dir / "probe", platform::open_write | platform::open_create, 0644);
  platform::set_file_change_hook(nullptr);
  return !probe;
}

// A file name of objects/pack with the digits of a temporary name dropped.
std::string name_kind(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  for (const std::string prefix : {"tmp_pack_", "tmp_idx_"}) {
    if (name.starts_with(prefix) && name.size() > prefix.size() &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    [](char ch) { return ch >= '0' && ch <= '9'; })) {
      return prefix;
    }
  }
  return name;
}

std::string describe(file_change op) {
  switch (op) {
    case file_change::open: return "open";
    case file_change::write: return "write";
    case file_change::truncate: return "truncate";
    case file_change::sync: return "sync";
    case file_change::rename: return "rename";
    case file_change::remove: return "remove";
    case file_change::make_directory: return "mkdir";
    case file_change::symbolic_link: return "link";
  }
  return "?";
}

// Sets a hook that counts the operations below objects/pack of `git_dir`,
// notes them (but writes) in `seen` and, at the `fail_at`-th (from 1),
// gives `act`'s answer.
void watch_pack_directory(const std::string& git_dir, std::vector<std::string>* seen, int fail_at,
                          std::function<std::optional<error>()> act) {
  auto count = std::make_shared<int>(0);
  const std::string directory = git_dir + "/objects/pack";
  platform::set_file_change_hook([=](file_change op, const std::string& path) -> std::optional<error> {
    if (!path.starts_with(directory)) return std::nullopt;
    if (seen != nullptr && op != file_change::write) seen->push_back(describe(op) + " " + name_kind(path));
    if (++*count == fail_at) return act();
    return std::nullopt;
  });
}

TEST_F(StoreTest, TheIndexIsInPlaceBeforeThePackAndBothAreSyncedFirst) {
  if (!file_calls_ask_the_hook(dir)) GTEST_SKIP() << "the file calls do not ask the fault hook";
  std::vector<std::string> seen;
  watch_pack_directory(git_dir, &seen, 0, nullptr);
  const std::string stream = small_pack + "after the trailer";
  piecewise_reader reader(stream);
  const status stored = store_received_pack(objects, reader);
  platform::set_file_change_hook(nullptr);
  ASSERT_TRUE(stored) << stored.error().message();
  const std::string name = stored_name(small_pack);
  const std::vector<std::string> expected = {
      "open tmp_pack_",          "truncate tmp_pack_", "sync tmp_pack_", "open tmp_idx_", "sync tmp_idx_",
      "rename " + name + ".idx", "sync pack",          "rename " + name + ".pack",        "sync pack",
  };
  EXPECT_EQ(seen, expected);
}

// The stores that a fault or a kill interrupts: into an empty pack
// directory, beside another pack, and over the same pack stored before.
struct interrupted_case {
  std::string name;
  std::optional<std::string> before;  // the pack stored first
};
const interrupted_case interrupted_cases[] = {
    {"into an empty directory", std::nullopt},
    {"beside another pack", pack_of({entry(3, "another blob\n")})},
    {"over the same pack", small_pack},
};

TEST_F(StoreTest, AFailureAnywhereLeavesTheOldFilesOrTheNewPair) {
  if (!file_calls_ask_the_hook(dir)) GTEST_SKIP() << "the file calls do not ask the fault hook";
  for (const auto& c : interrupted_cases) {
    SCOPED_TRACE(c.name);
    int failures = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      temp_dir scratch;
      git(scratch.path(), {"init", "-q", "--bare", "."});
      object_store store{rooted_file_space(scratch.path())};
      std::vector<std::string> old_files;
      if (c.before) {
        memory_reader first(*c.before);
        ASSERT_TRUE(store_received_pack(store, first));
        old_files = stored_files(*c.before);
      }
      watch_pack_directory(scratch.path(), nullptr, n, [] { return std::optional<error>(error("injected fault")); });
      piecewise_reader reader(small_pack);
      const status stored = store_received_pack(store, reader);
      platform::set_file_change_hook(nullptr);
      const std::vector<std::string> left = files_in(scratch / "objects/pack");
      std::vector<std::string> with_new = old_files;
      for (const auto& f : stored_files(small_pack)) with_new.push_back(f);
      std::sort(with_new.begin(), with_new.end());
      with_new.erase(std::unique(with_new.begin(), with_new.end()), with_new.end());
      if (stored) {
        EXPECT_EQ(left, with_new);
        break;
      }
      ++failures;
      EXPECT_EQ(stored.error().message(), "injected fault");
      EXPECT_TRUE(left == old_files || left == with_new) << ::testing::PrintToString(left);
      // What is there reads: no pack without its index.
      object_store fresh{rooted_file_space(scratch.path())};
      EXPECT_TRUE(fresh.load_pack_indexes());
    }
    EXPECT_GE(failures, 9);
  }
}

// A kill at the n-th operation: what is left never fails a later lookup,
// and beyond the old files and the new pair only the temporary files (that
// the next run removes) or the new index alone are left.
TEST_F(StoreTest, AKillAnywhereLeavesTheObjectsReadable) {
  if (!file_calls_ask_the_hook(dir)) GTEST_SKIP() << "the file calls do not ask the fault hook";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : interrupted_cases) {
    SCOPED_TRACE(c.name);
    for (int n = 1; n <= 10; ++n) {
      SCOPED_TRACE("killed at operation " + std::to_string(n));
      temp_dir scratch;
      git(scratch.path(), {"init", "-q", "--bare", "."});
      std::vector<std::string> old_files;
      if (c.before) {
        object_store store{rooted_file_space(scratch.path())};
        memory_reader first(*c.before);
        ASSERT_TRUE(store_received_pack(store, first));
        old_files = stored_files(*c.before);
      }
      EXPECT_EXIT(
          {
            object_store store{rooted_file_space(scratch.path())};
            watch_pack_directory(scratch.path(), nullptr, n, []() -> std::optional<error> { std::_Exit(7); });
            piecewise_reader reader(small_pack);
            (void)store_received_pack(store, reader);
            std::_Exit(0);
          },
          ::testing::ExitedWithCode(7), "");
      object_store fresh{rooted_file_space(scratch.path())};
      const status loaded = fresh.load_pack_indexes();
      EXPECT_TRUE(loaded) << loaded.error().message();
      if (c.before) {
        const object_hash kept = hash_object(object_type::blob, c.before == small_pack ? base_content : "another blob\n");
        EXPECT_TRUE(fresh.read_object(wanted_type::blob, kept));
      }
      for (const std::string& f : files_in(scratch / "objects/pack")) {
        const std::string kind = name_kind(f);
        const bool expected = kind == "tmp_pack_" || kind == "tmp_idx_" ||
                              std::find(old_files.begin(), old_files.end(), f) != old_files.end() ||
                              f == stored_name(small_pack) + ".idx" ||
                              (f == stored_name(small_pack) + ".pack" &&
                               path_exists(scratch / ("objects/pack/" + stored_name(small_pack) + ".idx")));
        EXPECT_TRUE(expected) << f;
      }
    }
  }
}

}  // namespace
}  // namespace pull
