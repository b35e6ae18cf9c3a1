// Storing received packs. Packs made by git, fed whole or in uneven pieces,
// must be stored as git itself indexes them; hand-made packs cover every way
// a stream can be short or damaged, and must leave nothing behind.
#include "remote/received_pack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "repository/delta.hpp"
#include "repository/disk_state.hpp"
#include "repository/git_packs.hpp"
#include "repository/hand_made_packs.hpp"
#include "repository/pack_file.hpp"
#include "platform/file_faults.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using namespace testing;
using testing::git;
using testing::path_exists;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// Hands out the bytes in pieces of uneven sizes, then ends, or fails with
// `failure` when one is given.
class piecewise_reader final : public byte_reader {
 public:
  // The reader only views `bytes`, so the viewed string must outlive it.
  explicit piecewise_reader(std::string_view bytes, std::optional<std::string> failure = std::nullopt)
      : bytes_(bytes), failure_(std::move(failure)) {}

  result<std::size_t> read(std::span<char> buffer) override {
    // The piece sizes cycle, so with a large enough buffer a stream is cut at 1, 8, 11, 1011,
    // 1013, 66554 bytes and so on, splitting headers and entries at many points.
    static constexpr std::size_t sizes[] = {1, 7, 3, 1000, 2, 65541, 13, 4096};
    if (bytes_.empty()) {
      // Once the bytes are used up, every later call repeats the failure; without one it keeps
      // returning 0 for the end.
      if (failure_) return fail(*failure_);
      return 0;
    }
    // The next size is taken on each call, even when the buffer or the rest is smaller, so the cut
    // points also depend on the caller's buffer sizes.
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
  // The error_code overload makes a missing directory give an empty list instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(directory, ec)) names.push_back(e.path().filename());
  // Sorted so that lists compare regardless of the directory's order.
  std::sort(names.begin(), names.end());
  return names;
}

// "pack-" and the pack's trailer in hex: the name its two files take.
std::string stored_name(const std::string& pack) {
  return "pack-" + trailer_of(pack).hex();
}

std::vector<std::string> stored_files(const std::string& pack) {
  // The index comes first because .idx sorts before .pack, matching the order files_in returns.
  return {stored_name(pack) + ".idx", stored_name(pack) + ".pack"};
}

// The index `git index-pack` writes for the pack.
std::string git_index_of(const std::string& pack) {
  temp_dir scratch;
  write_file(scratch / "p.pack", pack);
  // The reference index is made by git in a scratch directory, apart from the store under test.
  git(scratch.path(), {"index-pack", "-o", scratch / "p.idx", scratch / "p.pack"});
  return read_file(scratch / "p.idx");
}

// A bare repository to store packs in.
class StoreTest : public ::testing::Test {
 protected:
  // Each test gets a new bare repository; the members below are built before this runs.
  void SetUp() override { git(dir.path(), {"init", "-q", "--bare", "target.git"}); }

  std::vector<std::string> pack_directory() const { return files_in(git_dir + "/objects/pack"); }

  temp_dir dir;
  // Members are initialised in declaration order: git_dir needs dir, and objects needs git_dir.
  std::string git_dir = dir / "target.git";
  object_store objects{rooted_file_space(git_dir)};
};

// ---- Packs made by git ----

class GitPackTest : public ::testing::Test {
 protected:
  // A history of long delta chains, packed once with offset deltas and once
  // with reference deltas.
  static void SetUpTestSuite() {
    // Built once for the whole suite; the source repository stays until TearDownTestSuite.
    source = std::make_unique<temp_dir>();
    testing::make_history(source->path(), 700);
    // Every object of the history, to be read back from each stored pack.
    all_objects = cat_all_objects(source->path());
    offset_pack = testing::pack_all_objects(source->path(), true);
    reference_pack = testing::pack_all_objects(source->path(), false);
  }
  static void TearDownTestSuite() { source.reset(); }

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
  // The cases below rest on a large history.
  ASSERT_GT(all_objects.size(), 3000u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir target;
    git(target.path(), {"init", "-q", "--bare", "."});
    object_store store{rooted_file_space(target.path())};
    memory_reader whole(*c.pack);
    piecewise_reader pieces(*c.pack);
    // Both readers exist for every case; the reference picks which one feeds the store.
    byte_reader& stream = c.in_pieces ? static_cast<byte_reader&>(pieces) : static_cast<byte_reader&>(whole);
    const status stored = store_received_pack(store, stream, c.cache_budget);
    ASSERT_TRUE(stored) << stored.error().message();

    const std::string name = target / ("objects/pack/" + stored_name(*c.pack));
    // Exactly the two final files: no temporary file may be left beside them.
    EXPECT_EQ(files_in(target / "objects/pack"), stored_files(*c.pack));
    EXPECT_EQ(read_file(name + ".pack"), *c.pack);
    // The pack is kept byte for byte, and the index must match git's byte for byte.
    EXPECT_EQ(read_file(name + ".idx"), git_index_of(*c.pack));

    // The pack is what the case is about: long chains of the one delta type.
    const delta_chains chains = delta_chains_of(target.path(), name + ".pack");
    // Without these checks, a pack with short chains or mixed delta types would pass without
    // testing what the case names.
    EXPECT_GE(chains.deepest, 40);
    EXPECT_EQ(chains.types, std::set<object_type>{c.delta_type});
    // git's own strict check must accept the repository with the stored pack.
    git(target.path(), {"fsck", "--strict", "--no-dangling"});

    for (const auto& o : all_objects) {
      // Each object is looked up by hash, with any type allowed, and compared on type name and
      // content.
      auto read = store.read_object(wanted_type::any, hash_from_hex(o.hash));
      ASSERT_TRUE(read) << o.hash << ": " << read.error().message();
      EXPECT_EQ(type_name(read->type), o.type) << o.hash;
      ASSERT_EQ(read->content, o.content) << o.hash;
    }
  }
}

// ---- Hand-made packs ----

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
  // All three cases store into the same repository, so the second and third store over the pack
  // the first one stored.
  const std::string name = git_dir + "/objects/pack/" + stored_name(small_pack);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes after the 20-byte trailer must not reach the stored pack, which must equal small_pack.
    const std::string stream = small_pack + c.after_trailer;
    piecewise_reader reader(stream, c.stream_failure);
    const status stored = store_received_pack(objects, reader);
    // A stream that fails only after the whole pack still reports its failure, yet the files
    // checked below must be in place.
    if (c.stream_failure) {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error().message(), *c.stream_failure);
    } else {
      ASSERT_TRUE(stored) << stored.error().message();
    }
    EXPECT_EQ(pack_directory(), stored_files(small_pack));
    EXPECT_EQ(read_file(name + ".pack"), small_pack);
    EXPECT_EQ(read_file(name + ".idx"), git_index_of(small_pack));
    // The four objects small_pack holds, each found by the hash of its type and content.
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
  // With no entries, the 12-byte header and the 20-byte SHA-1 trailer make 32 bytes.
  const std::string empty = pack_of({});
  ASSERT_EQ(empty.size(), 32u);
  const std::string name = git_dir + "/objects/pack/" + stored_name(empty);
  std::string first_index;
  // The second round stores over the files of the first and must leave the same index.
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
  // After the 8-byte header, an index has a fan-out table of 256 four-byte counts, which is all
  // zero for zero objects.
  EXPECT_EQ(first_index.substr(8, 1024), std::string(1024, '\0'));
}

TEST_F(StoreTest, FailuresLeaveNoFile) {
  // The header counting one entry, then the blob entry, without the trailer.
  const std::string blob_body = pack_head(1) + base_entry;
  const std::string blob_pack = with_trailer(blob_body);
  std::string bad_trailer = blob_pack;
  // Flipping the low bit of the last byte makes the trailer differ from the pack's SHA-1.
  bad_trailer.back() ^= 1;
  const std::string compressed = zlib_of(base_content);
  std::string bad_adler = compressed;
  // The last four bytes of a zlib stream are its Adler-32, so this breaks only the checksum.
  bad_adler.back() ^= 1;
  // A final stored block whose length and its complement disagree.
  const std::string bad_block = std::string("\x78\x01\x01\x05\x00\x00\x00", 7) + "abcde";
  // A delta made against another base than the one it is applied to in the pack.
  const std::string bad_delta = delta_to("some other base", derived_content);
  // Offset 12 is the first entry, right after the 12-byte header.
  const std::string size_text = "pack entry at offset 12 inflates to another size than its header declares";
  // Offset 12 + the base entry's size: the entry after the base.
  const std::string second_size_text = "pack entry at offset " + std::to_string(12 + base_entry.size()) +
                                       " inflates to another size than its header declares";
  const std::string derived_delta = delta_to(base_content, derived_content);
  // A second copy of an object is refused with this text, whether the copy is stored again or
  // built by a delta.
  const std::string twice = "pack holds object " + base_name.hex() + " more than once";

  struct failure_case {
    std::string name;
    std::string stream;
    std::string text;
    std::optional<std::string> stream_failure = std::nullopt;
  };
  // Each stream must fail with exactly the given text. For the offset bases, the delta is the
  // second entry at offset 12 plus the base's size, so a distance one less than that size points
  // to offset 13, inside the base entry. A distance of 13 from the first entry at offset 12 points
  // before the pack. A reference base must already have appeared earlier in the pack. In the
  // stream_failure cases, the reader's error must win even over a bad signature.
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
    // Every case uses the same repository, so a file left by an earlier case would fail every
    // later check.
    piecewise_reader reader(c.stream, c.stream_failure);
    const status stored = store_received_pack(objects, reader);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), c.text);
    // Not even a temporary file may remain.
    EXPECT_EQ(pack_directory(), std::vector<std::string>{});
  }
}

// A pack whose trailer names a stored pack, but whose bytes differ, must not
// replace it.
TEST_F(StoreTest, AFalseTrailerReplacesNothing) {
  // The real pack is stored first, and its directory is recorded.
  memory_reader first(small_pack);
  ASSERT_TRUE(store_received_pack(objects, first));
  const auto before = testing::tree_picture(git_dir + "/objects/pack");
  // The header and single entry of a one-blob pack, then small_pack's trailer, so this pack would
  // take small_pack's file names.
  const std::string impostor =
      pack_of({base_entry}).substr(0, 12 + base_entry.size()) + small_pack.substr(small_pack.size() - 20);
  memory_reader second(impostor);
  const status stored = store_received_pack(objects, second);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "pack checksum mismatch");
  // Nothing in the directory changed.
  EXPECT_EQ(testing::tree_picture(git_dir + "/objects/pack"), before);
}


// ---- A parse failure stops the copy ----

// Gives `start`, then bytes without end (up to a bound, so that a store
// that read on would still end), counting what it gave.
class endless_reader final : public byte_reader {
 public:
  explicit endless_reader(std::string start) : start_(std::move(start)) {}

  result<std::size_t> read(std::span<char> buffer) override {
    // The bound of 1 GiB ends a store that reads past the failure instead of letting it run
    // forever.
    if (given_ >= bound) return 0;
    // At most 64 KiB per call, so given() grows in steps of up to that size.
    std::size_t n = std::min(buffer.size(), std::size_t(64 * 1024));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t at = given_ + i;
      // Past `start`, each filler byte is its position times 7, cut to a char.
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
  // pack_head(1000) counts far more entries than follow, so only the bad type can stop the store
  // early.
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
  // A hook that refuses every change: opening the probe for writing fails only if the call asks
  // the hook.
  platform::set_file_change_hook([](file_change, const std::string&) { return std::optional<error>(error("no")); });
  auto probe = platform::open_file(dir / "probe", platform::open_write | platform::open_create, 0644);
  // The hook is cleared before returning, so later code runs without it.
  platform::set_file_change_hook(nullptr);
  return !probe;
}

// A file name of objects/pack with the digits of a temporary name dropped.
std::string name_kind(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  // Each literal is copied into a std::string for starts_with and size.
  for (const std::string prefix : {"tmp_pack_", "tmp_idx_"}) {
    // Only a prefix followed by at least one digit and nothing else counts: tmp_pack_12 gives
    // tmp_pack_, while tmp_pack_ or tmp_pack_1x stays as it is.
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
  // Reached only for a value outside the listed operations.
  return "?";
}

// Sets a hook that counts the operations below objects/pack of `git_dir`,
// notes them in `seen` and, at the `fail_at`-th (from 1),
// gives `act`'s answer.
void watch_pack_directory(const std::string& git_dir, std::vector<std::string>* seen, int fail_at,
                          std::function<std::optional<error>()> act) {
  // The counter is shared through a pointer because the lambda captures by copy and is not
  // mutable, and every copy of the hook must share one count.
  auto count = std::make_shared<int>(0);
  const std::string directory = git_dir + "/objects/pack";
  platform::set_file_change_hook([=](file_change op, const std::string& path) -> std::optional<error> {
    // Calls outside the pack directory are neither noted nor counted.
    if (!path.starts_with(directory)) return std::nullopt;
    if (seen != nullptr) seen->push_back(describe(op) + " " + name_kind(path));
    // Counting starts at 1, so fail_at 0 never triggers and `act` may then be empty.
    if (++*count == fail_at) return act();
    return std::nullopt;
  });
}

TEST_F(StoreTest, TheIndexIsInPlaceBeforeThePackAndBothAreSyncedFirst) {
  if (!file_calls_ask_the_hook(dir)) GTEST_SKIP() << "the file calls do not ask the fault hook";
  std::vector<std::string> seen;
  // With fail_at 0, the hook only records.
  watch_pack_directory(git_dir, &seen, 0, nullptr);
  const std::string stream = small_pack + "after the trailer";
  piecewise_reader reader(stream);
  const status stored = store_received_pack(objects, reader);
  platform::set_file_change_hook(nullptr);
  ASSERT_TRUE(stored) << stored.error().message();
  // Writes are dropped because their number depends on the piece sizes.
  std::erase_if(seen, [](const std::string& op) { return op.starts_with("write "); });
  const std::string name = stored_name(small_pack);
  // The pack's temporary file is written, truncated and synced, then the index's file is written
  // and synced. The index is renamed to its final name and the directory (which name_kind reports
  // as pack) is synced, and only then is the pack renamed. No step removes a file.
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
// Storing over the same pack stores small_pack a second time, so the old and new files have the
// same names.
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
    // n counts up from 1 until the fault falls beyond the store's last operation and the store
    // succeeds.
    for (int n = 1;; ++n) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      // A new repository for each n, so no fault's leftovers reach the next one.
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
      // The old files joined with the new pair, with duplicates dropped for the case of storing
      // over the same pack.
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
      // After a fault, the directory holds the old files or the old files plus the new pair, never
      // a temporary file.
      EXPECT_TRUE(left == old_files || left == with_new) << ::testing::PrintToString(left);
      // What is there reads: no pack without its index.
      object_store fresh{rooted_file_space(scratch.path())};
      EXPECT_TRUE(fresh.load_pack_indexes());
    }
    // Each operation up to the last one fails the store when faulted, and a whole store has at
    // least nine.
    EXPECT_GE(failures, 9);
  }
}

// A kill at the n-th operation: what is left never fails a later lookup,
// and beyond the old files and the new pair only the temporary files (that
// the next run removes) or the new index alone are left.
TEST_F(StoreTest, AKillAnywhereLeavesTheObjectsReadable) {
  if (!file_calls_ask_the_hook(dir)) GTEST_SKIP() << "the file calls do not ask the fault hook";
  // The threadsafe style runs each death test's child in a newly started process instead of a fork
  // of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : interrupted_cases) {
    SCOPED_TRACE(c.name);
    // The operations of a whole store.
    int operations = 0;
    {
      temp_dir scratch;
      git(scratch.path(), {"init", "-q", "--bare", "."});
      object_store store{rooted_file_space(scratch.path())};
      std::vector<std::string> seen;
      watch_pack_directory(scratch.path(), &seen, 0, nullptr);
      piecewise_reader reader(small_pack);
      ASSERT_TRUE(store_received_pack(store, reader));
      platform::set_file_change_hook(nullptr);
      operations = static_cast<int>(seen.size());
    }
    ASSERT_GE(operations, 9);
    // A kill at each counted operation.
    for (int n = 1; n <= operations; ++n) {
      SCOPED_TRACE("killed at operation " + std::to_string(n));
      temp_dir scratch;
      git(scratch.path(), {"init", "-q", "--bare", "."});
      std::vector<std::string> old_files;
      // The earlier pack is stored in the parent, before the child runs.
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
      // Whatever the kill left, the indexes must load.
      const status loaded = fresh.load_pack_indexes();
      EXPECT_TRUE(loaded) << loaded.error().message();
      if (c.before) {
        // The blob of the earlier pack stays readable.
        const object_hash kept = hash_object(object_type::blob, c.before == small_pack ? base_content : "another blob\n");
        EXPECT_TRUE(fresh.read_object(wanted_type::blob, kept));
      }
      for (const std::string& f : files_in(scratch / "objects/pack")) {
        const std::string kind = name_kind(f);
        // Allowed files are the temporary files, the old files, the new index, and the new pack
        // only when the new index is beside it.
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
