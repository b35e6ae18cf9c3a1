/*
 * Checks that write_pack_index produces the same bytes as git index-pack, that pack_index reads
 * the indexes git writes, and that damaged index bytes fail with the expected messages.
 * PackIndexGitTest builds one repository and one repacked pack for the whole suite in
 * SetUpTestSuite, and lists that pack's entries. The tests share this state and only read it.
 * Helpers write records through a temporary file and read them back as bytes, and read or patch
 * big-endian 32-bit words in those bytes.
 */
#include "repository/pack_index.hpp"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "base/sha1.hpp"
#include "repository/git_packs.hpp"
#include "support/byte_fields.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::read_file;
using testing::run;
using testing::temp_dir;
using testing::trailer_of;
using testing::write_file;

// The index that write_pack_index makes of the records, as bytes.
std::string written_index(const std::vector<object_record>& records, const object_hash& pack_checksum,
                          const std::string& path) {
  // Truncating lets a repeated call with the same path start from an empty file.
  auto out = platform::open_file(path, platform::open_read_write | platform::open_create | platform::open_truncate, 0666);
  EXPECT_TRUE(out) << out.error().message();
  // The pack checksum is written into the index, so it must be the pack's own trailer for the
  // bytes to equal git's.
  auto written = write_pack_index(records, pack_checksum, *out);
  EXPECT_TRUE(written) << written.error().message();
  EXPECT_TRUE(out->close());
  return read_file(path);
}

std::uint32_t be32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Big-endian: the first byte ends up in the top 8 bits, so the bytes 00 00 01 00 give 0x100.
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

void put_be32(std::string& bytes, std::size_t at, std::uint32_t v) {
  // Writes the most significant byte first, the inverse of be32_at.
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A repository whose history repacked gives one pack with long delta chains.
class PackIndexGitTest : public ::testing::Test {
 protected:
  // Runs once for the suite; repo is a raw pointer so the directory lives until TearDownTestSuite
  // deletes it.
  static void SetUpTestSuite() {
    repo = new temp_dir;
    testing::make_history(repo->path(), 40);
    git(repo->path(), {"repack", "-adfq", "--depth=50", "--window=250"});
    pack = testing::only_pack(repo->path() + "/.git");
    // Each listed entry gives the hash, offset and size_in_pack the tests compare against.
    entries = testing::verify_pack(repo->path(), pack);
  }
  static void TearDownTestSuite() { delete repo; }

  static temp_dir* repo;
  static std::string pack;
  static std::vector<testing::listed_entry> entries;
};

temp_dir* PackIndexGitTest::repo = nullptr;
std::string PackIndexGitTest::pack;
std::vector<testing::listed_entry> PackIndexGitTest::entries;

TEST_F(PackIndexGitTest, WritesTheIndexThatGitIndexPackWrites) {
  temp_dir dir;
  // A pack without objects: its header and the SHA-1 of the header.
  std::string empty_pack("PACK\0\0\0\2\0\0\0\0", 12);
  const object_hash empty_sum = sha1::of(empty_pack);
  // The trailer is the SHA-1 of the bytes before it.
  empty_pack.append(reinterpret_cast<const char*>(empty_sum.bytes.data()), object_hash::size);
  write_file(dir / "empty.pack", empty_pack);

  for (const std::string& pack_path : {pack, dir / "empty.pack"}) {
    SCOPED_TRACE(pack_path);
    const std::string bytes = read_file(pack_path);
    // The records as a parser of the pack would give them, in pack order.
    std::vector<object_record> records;
    // The empty pack has no entries, so only the counts and the checksums are compared for it.
    for (const auto& e : pack_path == pack ? entries : std::vector<testing::listed_entry>{}) {
      const auto* raw = reinterpret_cast<const Bytef*>(bytes.data() + e.offset);
      // The CRC-32 covers the entry's raw bytes in the pack, header included, from its offset over
      // size_in_pack bytes.
      records.push_back({hash_from_hex(e.hash), e.offset,
                         static_cast<std::uint32_t>(crc32(0, raw, static_cast<uInt>(e.size_in_pack)))});
    }
    git(repo->path(), {"index-pack", "-o", dir / "by-git.idx", pack_path});
    EXPECT_EQ(written_index(records, trailer_of(bytes), dir / "ours.idx"), read_file(dir / "by-git.idx"));
    // Removed so that the second pass compares against an index git wrote in that same pass.
    std::filesystem::remove(dir / "by-git.idx");
  }
}

TEST_F(PackIndexGitTest, ReadsIndexesThatGitWrites) {
  const std::string bytes = read_file(pack);
  const object_hash checksum = trailer_of(bytes);
  // The index git wrote with the repack, and one in which git put every
  // offset above 1000 into the 64-bit table.
  temp_dir other;
  std::filesystem::create_directories(other / "objects/pack");
  // The index goes under objects/pack with the name read_pack_index looks for, so other can serve
  // as a root.
  git(repo->path(), {"index-pack", "--index-version=2,1000", "-o", other / pack_index_file_name(checksum), pack});
  // The larger size shows that the 64-bit table is really in use.
  ASSERT_GT(read_file(other / pack_index_file_name(checksum)).size(),
            read_file(repo->path() + "/.git/" + pack_index_file_name(checksum)).size());

  for (const std::string& root : {repo->path() + "/.git", other.path()}) {
    SCOPED_TRACE(root);
    auto index = read_pack_index(rooted_file_space(root), checksum);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(index->size(), entries.size());
    EXPECT_EQ(index->pack_checksum(), checksum);
    for (const auto& e : entries) {
      auto offset = index->offset_of(hash_from_hex(e.hash));
      ASSERT_TRUE(offset) << e.hash;
      EXPECT_EQ(*offset, e.offset);
      auto hash = index->hash_at(e.offset);
      ASSERT_TRUE(hash);
      EXPECT_EQ(hash->hex(), e.hash);
    }
    EXPECT_TRUE(index->offset_of(hash_from_hex("ffffffffffffffffffffffffffffffffffffffff")).error().is(errors::object_not_found));
    // A hash the pack lacks, and an offset one past an entry's start, must both report
    // object_not_found and not some other error.
    EXPECT_TRUE(index->hash_at(entries.back().offset + 1).error().is(errors::object_not_found));
  }
}

TEST(PackIndexTest, FileNamesAndMissingFile) {
  const object_hash h = hash_from_hex("0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(pack_file_name(h), "objects/pack/pack-0123456789abcdef0123456789abcdef01234567.pack");
  EXPECT_EQ(pack_index_file_name(h), "objects/pack/pack-0123456789abcdef0123456789abcdef01234567.idx");
  temp_dir dir;
  auto index = read_pack_index(rooted_file_space(dir.path()), h);
  ASSERT_FALSE(index);
  // A missing file keeps the not_exist kind instead of becoming object_not_found.
  EXPECT_TRUE(index.error().is(errors::not_exist)) << index.error().message();
}

// Offsets from 2^31 on go to the 64-bit table, and a hash recorded twice
// keeps its first record; git's own reader agrees.
TEST(PackIndexTest, LargeOffsetsAndDuplicates) {
  // Pads a hex prefix with zeros to 40 digits, so h("1001") falls in first-byte bucket 0x10 and
  // h("ff") in bucket 0xff.
  const auto h = [](std::string_view prefix) { return hash_from_hex(std::string(prefix) + std::string(40 - prefix.size(), '0')); };
  // 0x7fffffff is the largest offset kept in 32 bits; 0x80000000, 0xffffffff and 2^40 need the
  // 64-bit table. The second record of h("1001"), at 5000, must be dropped.
  const std::vector<object_record> records = {
      {h("1001"), 12, 0x11111111},
      {h("1002"), 0x7fffffff, 0x22222222},
      {h("ff"), 0x80000000, 0x33333333},
      {h("00"), std::uint64_t(1) << 40, 0x44444444},
      {h("1001"), 5000, 0x55555555},
      {h("80"), 0xffffffff, 0x66666666},
  };
  const object_hash checksum = h("abcdef");
  temp_dir dir;
  const std::string bytes = written_index(records, checksum, dir / "x.idx");

  const auto shown = run({"sh", "-c", "git show-index < x.idx"}, dir.path());
  ASSERT_EQ(shown.exit_status, 0);
  EXPECT_EQ(shown.output,
            "1099511627776 " + h("00").hex() + " (44444444)\n"
            "12 " + h("1001").hex() + " (11111111)\n"
            "2147483647 " + h("1002").hex() + " (22222222)\n"
            "4294967295 " + h("80").hex() + " (66666666)\n"
            "2147483648 " + h("ff").hex() + " (33333333)\n");
  // The 32-bit offsets, in hash order, then the 64-bit table.
  const std::size_t offsets = 8 + 256 * 4 + 5 * 24;
  // In hash order (00, 1001, 1002, 80, ff), the large offsets become 0x80000000 plus a table
  // position: 0 for h("00"), 1 for h("80"), 2 for h("ff"). The table then holds 2^40 as 0x100 and
  // 0, then 0xffffffff, then 0x80000000. Positions follow hash order, not record order.
  const std::vector<std::uint32_t> words = {0x80000000, 12, 0x7fffffff, 0x80000001, 0x80000002, 0x100, 0, 0, 0xffffffff, 0, 0x80000000};
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(be32_at(bytes, offsets + 4 * i), words[i]) << i;

  auto index = pack_index::parse(bytes);
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(index->size(), 5u);
  EXPECT_EQ(index->pack_checksum(), checksum);
  // Record 4 is the dropped duplicate.
  for (std::size_t i : {0, 1, 2, 3, 5}) {
    EXPECT_EQ(index->offset_of(records[i].hash), records[i].offset) << i;
    EXPECT_EQ(index->hash_at(records[i].offset), records[i].hash) << i;
  }
  // h("1003") falls between two stored hashes; h("10") and h("ff01") share a first byte with
  // stored hashes; h("50") lies in an empty bucket.
  for (const object_hash& absent : {h("1003"), h("10"), h("50"), h("ff01")}) {
    EXPECT_TRUE(index->offset_of(absent).error().is(errors::object_not_found)) << absent.hex();
  }
  // 5000 belonged only to the dropped duplicate.
  EXPECT_TRUE(index->hash_at(5000).error().is(errors::object_not_found));
}

TEST_F(PackIndexGitTest, DamagedIndexes) {
  temp_dir dir;
  const auto h = [](char c) { return hash_from_hex(std::string(40, c)); };
  // Three objects, one of them in the 64-bit table: hashes from 1032, CRCs
  // from 1092, 32-bit offsets from 1104, 64-bit offsets from 1116, pack
  // checksum from 1124, own checksum from 1144.
  const std::string valid =
      written_index({{h('1'), 12, 1}, {h('5'), std::uint64_t(1) << 32, 2}, {h('a'), 99, 3}}, h('c'), dir / "v.idx");
  ASSERT_EQ(valid.size(), 1164u);
  // The suite's pack indexed in git's version 1 layout.
  git(repo->path(), {"index-pack", "--index-version=1", "-o", dir / "v1.idx", pack});

  // A copy of valid with one big-endian word replaced.
  const auto with_word = [&](std::size_t at, std::uint32_t v) {
    std::string b = valid;
    put_be32(b, at, v);
    return b;
  };
  std::string all_counts_huge = valid;
  // Every count set to 0xffffffff claims far more entries than the file holds.
  for (std::size_t i = 0; i < 256; ++i) put_be32(all_counts_huge, 8 + 4 * i, 0xffffffff);

  struct damage_case {
    std::string name;
    std::string bytes;
    std::string failure;
  };
  // A cut exactly between two fields expects "EOF", and a cut inside a field expects "unexpected
  // EOF". For example, 1057 lies inside the second hash (1052 to 1072) and 1110 inside the second
  // 32-bit offset (1108 to 1112). Setting the count at bucket 0x20 to 2 leaves bucket 0x21 at 1.
  // 1108 holds the offset word of h('5'), which names position 0 of a one-entry 64-bit table;
  // 0x80000001 names position 1.
  const damage_case cases[] = {
      {"empty", "", "EOF"},
      {"cut inside the magic", valid.substr(0, 3), "unexpected EOF"},
      {"magic only", valid.substr(0, 4), "EOF"},
      {"cut inside the version", valid.substr(0, 6), "unexpected EOF"},
      {"cut after one count", valid.substr(0, 12), "EOF"},
      {"cut inside the last count", valid.substr(0, 1030), "unexpected EOF"},
      {"cut before the hashes", valid.substr(0, 1032), "EOF"},
      {"cut inside a hash", valid.substr(0, 1057), "unexpected EOF"},
      {"cut before the CRCs", valid.substr(0, 1092), "EOF"},
      {"cut inside a 32-bit offset", valid.substr(0, 1110), "unexpected EOF"},
      {"cut before the 64-bit offsets", valid.substr(0, 1116), "EOF"},
      {"cut inside a 64-bit offset", valid.substr(0, 1120), "unexpected EOF"},
      {"cut before the pack checksum", valid.substr(0, 1124), "EOF"},
      {"cut before the index checksum", valid.substr(0, 1144), "EOF"},
      {"cut inside the index checksum", valid.substr(0, 1163), "unexpected EOF"},
      {"garbage", "this is no pack index at all", "Malformed IDX file"},
      {"version 1 layout", read_file(dir / "v1.idx"), "Malformed IDX file"},
      {"one magic byte wrong", "\xfftOd" + valid.substr(4), "Malformed IDX file"},
      {"version 3", with_word(4, 3), "Unsupported version"},
      {"version 2^32-1", with_word(4, 0xffffffff), "Unsupported version"},
      {"counts that decrease", with_word(8 + 4 * 0x20, 2), "invalid pack index: object counts decrease"},
      {"64-bit position beyond the table", with_word(1108, 0x80000001),
       "invalid pack index: 64-bit offset position out of range"},
      {"counts far beyond the file", all_counts_huge, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = pack_index::parse(c.bytes);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().message(), c.failure);
  }
  // The unchanged bytes parse, so each failure above comes from its damage alone.
  ASSERT_TRUE(pack_index::parse(valid));
  // Every proper prefix, from empty to one byte short, must fail with one of the two EOF messages,
  // never with a format error or a success.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    auto index = pack_index::parse(std::string_view(valid).substr(0, n));
    ASSERT_FALSE(index) << n;
    EXPECT_TRUE(index.error().message() == "EOF" || index.error().message() == "unexpected EOF") << n;
  }
}

}  // namespace
}  // namespace pull
