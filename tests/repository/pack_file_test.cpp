/*
 * Checks the pack entry reader against packs that git writes and against packs built byte by byte.
 * The git case builds a history and records every object as git shows it. It then repacks twice,
 * once with offset deltas and once with reference deltas, and reads each object back through the
 * pack's index. The hand-made cases go through PackFileTest, which writes the pack bytes to a
 * temporary directory and builds an index file from a list of records. Every hand-made pack starts
 * with a 12-byte header, so its first entry lies at offset 12. Failures are compared by their
 * exact error messages.
 */
#include "repository/pack_file.hpp"

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "repository/delta.hpp"
#include "repository/git_packs.hpp"
#include "repository/hand_made_packs.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::entry_header;
using testing::git;
using testing::pack_head;
using testing::pack_of;
using testing::read_file;
using testing::stored_zlib;
using testing::temp_dir;
using testing::write_file;

// Opens the pack read-only; a failure is reported with the platform's error message through
// EXPECT_TRUE rather than an assertion.
platform::file open_pack(const std::string& path) {
  auto f = platform::open_file(path, platform::open_read, 0);
  EXPECT_TRUE(f) << f.error().message();
  return std::move(*f);
}

// Long delta chains, stored once with offset deltas and once with reference
// deltas (what pack-objects writes when not told to use offsets).
TEST(PackFileGitTest, ReadsEveryObjectAsGitCatFileShowsIt) {
  // One way to repack the same repository, and the single delta type the resulting pack must hold.
  struct packing {
    std::string name;
    std::vector<std::string> repack;
    object_type delta_kind;
  };
  const packing packings[] = {
      {"offset deltas", {"repack", "-adfq", "--depth=50", "--window=250"}, object_type::ofs_delta},
      {"reference deltas",
       {"-c", "repack.useDeltaBaseOffset=false", "repack", "-adfq", "--depth=50", "--window=250"},
       object_type::ref_delta},
  };
  temp_dir repo;
  testing::make_history(repo.path(), 80);
  // The objects are captured before any repack, so the expected contents don't depend on how
  // either pack stores them.
  const std::vector<testing::catted_object> objects = testing::cat_all_objects(repo.path());
  // Guards against a history too small to give the long chains the case needs.
  ASSERT_GT(objects.size(), 300u);

  for (const auto& p : packings) {
    SCOPED_TRACE(p.name);
    // repack -adf puts every object into one new pack with freshly computed deltas, so only_pack
    // finds a single file on each pass.
    git(repo.path(), p.repack);
    const std::string pack_path = testing::only_pack(repo.path() + "/.git");
    // The index is found by the pack's trailer checksum, which names both the pack and its index.
    auto index = read_pack_index(rooted_file_space(repo.path() + "/.git"), testing::trailer_of(read_file(pack_path)));
    ASSERT_TRUE(index) << index.error().message();
    platform::file pack = open_pack(pack_path);

    // The pack is what the case is about: long chains of one delta kind.
    const testing::delta_chains chains = testing::delta_chains_of(repo.path(), pack_path);
    EXPECT_GE(chains.deepest, 40);
    // Exactly one delta type must appear, so each pass tests the kind it names and not a mix.
    EXPECT_EQ(chains.types, std::set<object_type>{p.delta_kind});

    // Each object goes from hash to offset through the index, then through read_pack_object, which
    // must resolve its whole delta chain.
    for (const auto& o : objects) {
      auto offset = index->offset_of(hash_from_hex(o.hash));
      ASSERT_TRUE(offset) << o.hash;
      auto read = read_pack_object(pack, *index, *offset);
      ASSERT_TRUE(read) << o.hash << ": " << read.error().message();
      EXPECT_EQ(type_name(read->type), o.type) << o.hash;
      EXPECT_EQ(read->content, o.content) << o.hash;
    }
    EXPECT_TRUE(pack.close());
  }
}

// Hand-made packs. Entries hold zlib streams of one stored block, so that
// every byte of a damaged entry is under the test's control.

std::string entry(unsigned type, std::string_view data) { return testing::entry(type, data, stored_zlib); }

// Each case rewrites p.pack and p.idx in the fixture's directory, so a loop of cases can reuse one
// directory.
class PackFileTest : public ::testing::Test {
 protected:
  // The pack written to a file, with an index of the records.
  platform::file pack_file(const std::string& bytes) {
    write_file(dir / "p.pack", bytes);
    return open_pack(dir / "p.pack");
  }
  // Writes the records as an index file and parses that file back, so lookups go through the same
  // parser as index files on disk.
  pack_index index_of(const std::vector<object_record>& records) {
    auto out = platform::open_file(dir / "p.idx", platform::open_read_write | platform::open_create | platform::open_truncate, 0666);
    EXPECT_TRUE(out && write_pack_index(records, object_hash{}, *out) && out->close());
    auto index = pack_index::parse(read_file(dir / "p.idx"));
    EXPECT_TRUE(index) << index.error().message();
    return std::move(*index);
  }

  temp_dir dir;
};

const std::string base_content = "the base object's content\n";
// The name a reference delta uses to reach base_entry. Results rebuilt on this base keep its tree
// type.
const object_hash base_hash = hash_object(object_type::tree, base_content);
const std::string base_entry = entry(2, base_content);  // at offset 12
// Offset of the entry placed after the base. A delta stored there reaches the base with the
// distance second - 12.
const std::uint64_t second = 12 + base_entry.size();
// Copies "base " and inserts "rebuilt\n".
const std::string delta = std::string("\x1a\x0d\x91\x04\x05\x08", 6) + "rebuilt\n";

std::string ofs_entry(std::uint64_t d, std::string_view data = delta) { return testing::ofs_entry(d, data, stored_zlib); }
std::string ref_entry(const object_hash& base, std::string_view data = delta) {
  return testing::ref_entry(base, data, stored_zlib);
}

TEST_F(PackFileTest, EntryHeaders) {
  const object_hash other = hash_from_hex("00112233445566778899aabbccddeeff00112233");
  const std::string padding(300, 'x');                               // at 12
  // The declared size 1000 doesn't match the empty stream, but only the header is read here.
  const std::string blob = entry_header(3, 1000) + stored_zlib("");  // at 312
  // 300 back from ofs_at lands inside the padding; the header reader only reports the base offset
  // and doesn't follow it.
  const std::string ofs = ofs_entry(300);
  const std::uint64_t ofs_at = 312 + blob.size();
  platform::file pack = pack_file(pack_of({padding, blob, ofs, ref_entry(other)}));

  auto b = read_entry_header(pack, 312);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->type, object_type::blob);
  EXPECT_EQ(b->size, 1000u);
  // Size 1000 needs 10 bits. The first header byte carries 4 of them and a second byte the rest,
  // so the header is 2 bytes.
  EXPECT_EQ(b->header_size, 2u);
  auto o = read_entry_header(pack, ofs_at);
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->type, object_type::ofs_delta);
  EXPECT_EQ(o->size, delta.size());
  // One byte holds the type and the size 14, which fits in 4 bits. The distance 300 needs more
  // than the 7 bits one byte carries, so it takes 2 more bytes.
  EXPECT_EQ(o->header_size, 3u);
  EXPECT_EQ(o->base_offset, ofs_at - 300);
  auto r = read_entry_header(pack, ofs_at + ofs.size());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->type, object_type::ref_delta);
  EXPECT_EQ(r->size, delta.size());
  // One type and size byte, followed by the 20-byte base hash.
  EXPECT_EQ(r->header_size, 21u);
  EXPECT_EQ(r->base_hash, other);
}

TEST_F(PackFileTest, GoodAndDamagedEntries) {
  // Names that only the records of the loop cases tie to offsets.
  const object_hash loop_a = hash_from_hex("aa"), loop_b = hash_from_hex("bb");
  const std::string loop_first = ref_entry(loop_b);
  std::string bad_header = stored_zlib("hello");
  // Changing the second byte of the zlib header makes the stream fail its header check.
  bad_header[1] = '\x02';
  std::string bad_checksum = stored_zlib("hello");
  // Flipping the lowest bit of the last byte breaks the Adler-32 trailer while the deflate data
  // stays readable.
  bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 1);
  const std::string corrupt_deflate("\x78\x01\x07\x00\x00\x00\x00\x00\x00\x00", 10);  // block type 3
  // A damaged tree entry used as a delta base, to show that the base's own error comes through
  // unchanged.
  const std::string damaged_base = entry_header(2, 5) + bad_checksum;
  const std::string unknown = std::string("invalid git object: type \"unknown\"");

  struct pack_case {
    std::string name;
    std::string pack;
    std::uint64_t offset;
    std::vector<object_record> records;  // the pack's index
    std::string content;                 // of a tree, when `failure` is empty
    std::string failure;
  };
  // Data too long, data too short, and a header declaring exactly max_object_size all give this
  // message, since five bytes of "hello" match none of those sizes. One more than the limit fails
  // earlier with "object too large".
  const std::string size_text = "pack entry at offset 12 inflates to another size than its header declares";
  // Offsets count from the file's start. Offset-delta distances 0, second and second + 1000 point
  // at the delta itself, at the pack header, or before the file, and all three must report object
  // not found, as must reads at or past the end. The loop cases make a reference delta that,
  // through the records, is its own base, either directly or through a second delta.
  const pack_case cases[] = {
      {"plain entry", pack_of({base_entry}), 12, {}, base_content, ""},
      {"offset delta", pack_of({base_entry, ofs_entry(second - 12)}), second, {}, "base rebuilt\n", ""},
      {"reference delta", pack_of({base_entry, ref_entry(base_hash)}), second, {{base_hash, 12, 0}}, "base rebuilt\n", ""},

      {"entry cut inside its data", pack_head(1) + base_entry.substr(0, base_entry.size() - 3), 12, {}, "", "unexpected EOF"},
      {"entry cut after its header", pack_head(1) + entry_header(3, 5), 12, {}, "", "EOF"},
      {"header cut inside the size", pack_head(1) + "\x95", 12, {}, "", "unexpected EOF"},
      {"header cut inside the base distance", pack_head(1) + entry_header(6, 4) + "\x81", 12, {}, "", "unexpected EOF"},
      {"header cut inside the base hash", pack_head(1) + entry_header(7, 4) + "0123456789", 12, {}, "", "unexpected EOF"},
      {"bad zlib header", pack_of({entry_header(3, 5) + bad_header}), 12, {}, "", "zlib: invalid header"},
      {"corrupt deflate data", pack_of({entry_header(3, 5) + corrupt_deflate}), 12, {}, "", "flate: corrupt input before offset 1"},
      {"wrong Adler-32", pack_of({entry_header(3, 5) + bad_checksum}), 12, {}, "", "zlib: invalid checksum"},
      {"data longer than declared", pack_of({entry_header(3, 4) + stored_zlib("hello")}), 12, {}, "", size_text},
      {"data shorter than declared", pack_of({entry_header(3, 6) + stored_zlib("hello")}), 12, {}, "", size_text},
      {"declared size at the limit", pack_of({entry_header(3, max_object_size) + stored_zlib("hello")}), 12, {}, "", size_text},
      {"declared size above the limit", pack_of({entry_header(3, max_object_size + 1) + stored_zlib("hello")}), 12, {}, "", "object too large"},
      {"size encoded too long", pack_of({"\xb5" + std::string(9, '\x80') + std::string(1, '\0') + stored_zlib("hello")}), 12, {}, "", "invalid pack entry header"},
      {"type 0", pack_of({entry(0, "hello")}), 12, {}, "", unknown},
      {"type 5", pack_of({entry(5, "hello")}), 12, {}, "", unknown},
      {"offset at the end of the file", pack_of({base_entry}), 12 + base_entry.size() + 20, {}, "", "object not found"},
      {"offset far past the end", pack_of({base_entry}), std::uint64_t(1) << 40, {}, "", "object not found"},
      {"offset the file system refuses", pack_of({base_entry}), std::numeric_limits<std::uint64_t>::max(), {}, "", "object not found"},
      {"offset delta at itself", pack_of({base_entry, ofs_entry(0)}), second, {}, "", "object not found"},
      {"offset delta to offset 0", pack_of({base_entry, ofs_entry(second)}), second, {}, "", "object not found"},
      {"offset delta before the pack", pack_of({base_entry, ofs_entry(second + 1000)}), second, {}, "", "object not found"},
      {"reference delta base not in the index", pack_of({base_entry, ref_entry(base_hash)}), second, {}, "", "object not found"},
      {"reference delta to itself", pack_of({base_entry, ref_entry(loop_a)}), second, {{loop_a, second, 0}}, "",
       "invalid delta chain: a delta is its own base"},
      {"two reference deltas on each other", pack_of({base_entry, loop_first, ref_entry(loop_a)}), second,
       {{loop_a, second, 0}, {loop_b, second + loop_first.size(), 0}}, "", "invalid delta chain: a delta is its own base"},
      {"delta that does not fit its base", pack_of({base_entry, ofs_entry(second - 12, "\x19\x02\x90\x02")}), second, {}, "",
       "invalid delta"},
      {"delta on a damaged base", pack_of({damaged_base, ofs_entry(damaged_base.size())}), 12 + damaged_base.size(), {}, "",
       "zlib: invalid checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh pack file and index.
    platform::file pack = pack_file(c.pack);
    const pack_index index = index_of(c.records);
    auto read = read_pack_object(pack, index, c.offset);
    if (c.failure.empty()) {
      ASSERT_TRUE(read) << read.error().message();
      // Every good case is base_entry or a delta rebuilt on it, so the result is always a tree.
      EXPECT_EQ(read->type, object_type::tree);
      EXPECT_EQ(read->content, c.content);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), c.failure);
      // Only the "object not found" failures may carry the object_not_found kind; every other
      // failure must not.
      EXPECT_EQ(read.error().is(errors::object_not_found), c.failure == "object not found");
    }
    EXPECT_TRUE(pack.close());
  }
}

// Every delta of the chain swaps the two bytes of its base; the chain is
// read without recursion.
TEST_F(PackFileTest, VeryLongOffsetDeltaChain) {
  const std::string swap("\x02\x02\x91\x01\x01\x91\x00\x01", 8);
  // The chain starts from the blob "ab" at offset 12.
  std::string bytes = pack_head(0) + entry(3, "ab");
  std::uint64_t previous = 12;
  // 100001 deltas is an odd number of swaps, so the end result is "ba". A reader that recursed
  // once per link would need that many stack frames.
  for (int i = 0; i < 100001; ++i) {
    const std::uint64_t at = bytes.size();
    // Each delta's distance points back at exactly the entry written before it.
    bytes += ofs_entry(at - previous, swap);
    previous = at;
  }
  platform::file pack = pack_file(bytes);
  // No index records are needed because only offset deltas occur; previous ends as the offset of
  // the last delta.
  auto read = read_pack_object(pack, index_of({}), previous);
  ASSERT_TRUE(read) << read.error().message();
  // The type comes from the blob at the start of the chain.
  EXPECT_EQ(read->type, object_type::blob);
  EXPECT_EQ(read->content, "ba");
}

}  // namespace
}  // namespace pull
