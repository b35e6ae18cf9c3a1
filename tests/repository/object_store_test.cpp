// The object store over repositories made by git: loose objects, packs, the
// incoming directory, alternates, and damaged loose files.
#include "repository/object_store.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "repository/disk_state.hpp"
#include "repository/git_packs.hpp"
#include "support/test_support.hpp"
#include "support/zlib_streams.hpp"

namespace pull {
namespace {

using testing::git;
using testing::temp_dir;
using testing::write_file;
using testing::zlib_of;

// git prints the hash with a trailing newline, so the output is trimmed before it is read as hex.
object_hash hash_of(const std::string& git_output) { return testing::hash_of(testing::trim(git_output)); }

// A loose object's file is named by its hash: the first two hex digits name the directory and the
// other 38 the file, e.g. 0123…4567 gives objects/01/23…4567.
std::string loose_path(const std::string& git_dir, const object_hash& h) {
  const std::string hex = h.hex();
  return git_dir + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

// One commit holding a top-level file and a file in subdirectory b, so the repository has a
// commit, a root tree, a subtree and two blobs; head, tree and blob keep three of them.
class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    git(dir.path(), {"init", "-q", "wc"});
    write_file(wc + "/a.txt", "alpha\n");
    write_file(wc + "/b/c.txt", "gamma\n");
    git(wc, {"add", "."});
    git(wc, {"commit", "-q", "-m", "first"});
    head = hash_of(git(wc, {"rev-parse", "HEAD"}));
    tree = hash_of(git(wc, {"rev-parse", "HEAD^{tree}"}));
    blob = hash_of(git(wc, {"rev-parse", "HEAD:a.txt"}));
  }

  // Each call builds a new store over the git directory; tests call it again after they change
  // files on disk.
  object_store store() { return object_store(rooted_file_space(git_dir)); }

  temp_dir dir;
  std::string wc = dir / "wc";
  std::string git_dir = wc + "/.git";
  object_hash head, tree, blob;
};

TEST_F(ObjectStoreTest, LooseAndPackedObjectsEqualWhatGitShows) {
  for (bool packed : {false, true}) {
    // gc with --prune=now packs everything and deletes the loose files, which the path check then
    // confirms, so the second pass reads each object from the pack alone.
    if (packed) git(wc, {"gc", "-q", "--prune=now"});
    ASSERT_EQ(testing::path_exists(loose_path(git_dir, blob)), !packed);
    auto s = store();
    for (const auto& [h, type] : {std::pair{head, object_type::commit}, std::pair{tree, object_type::tree},
                                  std::pair{blob, object_type::blob}}) {
      auto obj = s.read_object(wanted_type::any, h);
      ASSERT_TRUE(obj) << obj.error().message();
      EXPECT_EQ(obj->type, type);
      // git cat-file prints exactly the stored content for the given type, with nothing added, so
      // its output is the reference to compare against.
      EXPECT_EQ(obj->content, git(wc, {"cat-file", std::string(type_name(type)), h.hex()}));
    }
  }
}

// Collects what a store hands to a sink.
class collecting_writer final : public byte_writer {
 public:
  // Appends every chunk and always returns success, so the sink never cuts a read short.
  status write(std::string_view bytes) override {
    bytes_ += bytes;
    return {};
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

TEST_F(ObjectStoreTest, ReadingIntoASinkGivesWhatReadingGives) {
  // A second version of a larger file, which git packs as a delta of the first.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a file that changes once\n";
  write_file(wc + "/big.txt", text);
  git(wc, {"add", "."});
  git(wc, {"commit", "-q", "-m", "second"});
  write_file(wc + "/big.txt", text + "one more line\n");
  git(wc, {"commit", "-q", "-a", "-m", "third"});
  const std::vector<object_hash> hashes{
      hash_of(git(wc, {"rev-parse", "HEAD"})), hash_of(git(wc, {"rev-parse", "HEAD^{tree}"})),
      hash_of(git(wc, {"rev-parse", "HEAD:big.txt"})), hash_of(git(wc, {"rev-parse", "HEAD~1:big.txt"})), blob};
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    if (packed) git(wc, {"gc", "-q", "--prune=now"});
    auto s = store();
    for (const object_hash& h : hashes) {
      auto whole = s.read_object(wanted_type::any, h);
      ASSERT_TRUE(whole) << whole.error().message();
      collecting_writer sink;
      auto streamed = s.read_object_into(wanted_type::any, h, sink);
      ASSERT_TRUE(streamed) << streamed.error().message();
      EXPECT_EQ(streamed->type, whole->type);
      // A streamed read sends the content to the sink and leaves the returned object's content
      // empty; only its type is filled.
      EXPECT_EQ(streamed->content, "");
      EXPECT_EQ(sink.bytes(), whole->content);
      // Another type: not found, and nothing reaches the sink.
      collecting_writer untouched;
      // Asks for a type the object does not have: a blob is asked for as a tree, anything else as
      // a blob. The sink must stay empty, so the type is checked before any byte is written.
      auto wrong = s.read_object_into(whole->type == object_type::blob ? wanted_type::tree : wanted_type::blob, h,
                                      untouched);
      ASSERT_FALSE(wrong);
      EXPECT_TRUE(wrong.error().is(errors::object_not_found));
      EXPECT_EQ(untouched.bytes(), "");
    }
  }
  // The case is about a delta too: some entry of the pack is one.
  bool some_delta = false;
  // verify_pack reports a depth per entry; a depth above zero means the entry is stored as a
  // delta.
  for (const auto& e : std::filesystem::directory_iterator(git_dir + "/objects/pack")) {
    if (e.path().extension() != ".pack") continue;
    for (const auto& entry : testing::verify_pack(wc, e.path().string())) some_delta = some_delta || entry.depth > 0;
  }
  EXPECT_TRUE(some_delta);
}

// The repository has not been packed, so list_packs finds nothing; a type mismatch and an absent
// hash both give object_not_found.
TEST_F(ObjectStoreTest, AnotherTypeOrNoObjectIsNotFound) {
  auto s = store();
  auto wrong = s.read_object(wanted_type::commit, tree);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(errors::object_not_found));
  EXPECT_EQ(wrong.error().message(), "object not found");
  auto missing = s.read_object(wanted_type::any, hash_from_hex("00112233445566778899aabbccddeeff00112233"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errors::object_not_found));
  EXPECT_TRUE(s.list_packs().value().empty());
}

TEST_F(ObjectStoreTest, StrayPackWithoutIndexFailsEveryLookupThatReachesThePacks) {
  // A pack named by a valid 40-digit hash but with no index beside it.
  write_file(git_dir + "/objects/pack/pack-" + std::string(40, 'a') + ".pack", "PACK");
  auto s = store();
  EXPECT_TRUE(s.read_object(wanted_type::blob, blob));  // found loose first
  // A hash with no loose file goes on to the packs, where the missing index turns the lookup into
  // "packfile not found" instead of object_not_found.
  auto missing = s.read_object(wanted_type::any, hash_from_hex(std::string(40, 'b')));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "packfile not found");
}

TEST_F(ObjectStoreTest, ListPacksTakesTheHashBetweenPrefixAndSuffix) {
  // gc without pruning leaves one real pack. The three extra files have an empty hash, a non-hex
  // hash and no "pack-" prefix, and none of them is counted.
  git(wc, {"gc", "-q"});
  write_file(git_dir + "/objects/pack/pack-.pack", "");
  write_file(git_dir + "/objects/pack/pack-zz.pack", "");
  write_file(git_dir + "/objects/pack/other.pack", "");
  auto packs = store().list_packs();
  ASSERT_TRUE(packs);
  ASSERT_EQ(packs->size(), 1u);
}

// The blob is moved into incoming-b; incoming-a, made afterwards, sorts before it and is passed
// over. Once incoming-c exists it sorts last, and the copy in incoming-b is no longer found, so
// the last is chosen by name, not by when the directory was made.
TEST_F(ObjectStoreTest, OnlyTheLastIncomingDirectoryIsSearched) {
  const std::string hex = blob.hex();
  const std::string moved = git_dir + "/objects/incoming-b/" + hex.substr(0, 2) + "/" + hex.substr(2);
  std::filesystem::create_directories(std::filesystem::path(moved).parent_path());
  std::filesystem::rename(loose_path(git_dir, blob), moved);
  std::filesystem::create_directories(git_dir + "/objects/incoming-a");
  EXPECT_TRUE(store().read_object(wanted_type::blob, blob));

  std::filesystem::create_directories(git_dir + "/objects/incoming-c");
  auto hidden = store().read_object(wanted_type::blob, blob);
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(hidden.error().is(errors::object_not_found));
}

TEST_F(ObjectStoreTest, AlternatesAbsoluteRelativeAndIgnored) {
  git(dir.path(), {"init", "-q", "--bare", "empty.git"});
  const std::string empty = dir / "empty.git";
  // The bare repository holds no objects, so the blob can only come through its alternates file,
  // which each case rewrites.
  auto read_blob = [&] { return object_store(rooted_file_space(empty)).read_object(wanted_type::blob, blob); };
  EXPECT_FALSE(read_blob());

  const struct {
    const char* name;
    std::string lines;
    bool found;
  } cases[] = {
      {"absolute", git_dir + "/objects\n", true},
      {"relative to the objects directory", "../../wc/.git/objects\r\n", true},
      {"after a bad line", "/nowhere/objects\n" + git_dir + "/objects", true},
      {"only line too long", std::string(70000, 'x') + "\n", false},
      {"a line naming its own store", "../../empty.git/objects\n", false},
  };
  for (const auto& c : cases) {
    write_file(empty + "/objects/info/alternates", c.lines);
    auto obj = read_blob();
    EXPECT_EQ(bool(obj), c.found) << c.name;
    if (!obj) {
      EXPECT_TRUE(obj.error().is(errors::object_not_found)) << c.name;
    }
  }
}

// The alternates list from its bytes: absolute objects directories as they
// stand, relative ones below the repository with their first element dropped.
TEST(AlternatesBytesTest, OneRepositoryDirectoryPerLine) {
  // The relative line resolved from /r/.git/objects gives /r/b.git/objects; each result drops the
  // trailing /objects and names a repository directory. The second argument is only the name put
  // in the error text.
  auto stores = parse_alternates("/srv/a.git/objects\n../../b.git/objects\r\n", "alternates", "/r/.git");
  ASSERT_TRUE(stores) << stores.error().message();
  EXPECT_EQ(*stores, (std::vector<std::string>{"/srv/a.git", "/r/b.git"}));
  auto too_long = parse_alternates(std::string(70000, 'x') + "\n", "/r/.git/objects/info/alternates", "/r/.git");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "read /r/.git/objects/info/alternates: line too long");
}

TEST_F(ObjectStoreTest, AlternatesChainEndsAtItsDepthLimit) {
  // store0 -> store1 -> ... -> storeN -> wc; each store is empty but for its list.
  for (int length : {object_store::max_alternate_depth - 1, object_store::max_alternate_depth}) {
    temp_dir chain;
    // Store i lists store i+1 and the last lists the working copy, so from store0 the object lies
    // length steps away and is found only when that stays below max_alternate_depth.
    for (int i = 0; i < length; ++i) {
      const std::string next = i + 1 < length ? chain / ("store" + std::to_string(i + 1)) + "/objects" : git_dir + "/objects";
      write_file(chain / ("store" + std::to_string(i)) + "/objects/info/alternates", next + "\n");
    }
    auto obj = object_store(rooted_file_space(chain / "store0")).read_object(wanted_type::blob, blob);
    EXPECT_EQ(bool(obj), length < object_store::max_alternate_depth) << length;
  }
}

// Twelve stores that each list all the others, the last listing the
// working copy's store besides: found, and not found once that last line
// goes, with each store searched once (else the search takes exponential
// time).
TEST_F(ObjectStoreTest, AlternatesListingEachOtherAreSearchedOnce) {
  temp_dir mesh;
  constexpr int count = 12;
  const auto store_dir = [&](int i) { return mesh / ("store" + std::to_string(i)); };
  // Without that last line all twelve stores are visited and none has the blob, so the answer must
  // be object_not_found.
  for (bool reaches_the_object : {true, false}) {
    for (int i = 0; i < count; ++i) {
      std::string lines;
      for (int j = 0; j < count; ++j) {
        if (j != i) lines += store_dir(j) + "/objects\n";
      }
      if (i == count - 1 && reaches_the_object) lines += git_dir + "/objects\n";
      write_file(store_dir(i) + "/objects/info/alternates", lines);
    }
    auto obj = object_store(rooted_file_space(store_dir(0))).read_object(wanted_type::blob, blob);
    EXPECT_EQ(bool(obj), reaches_the_object);
    if (!obj) {
      EXPECT_TRUE(obj.error().is(errors::object_not_found));
    }
  }
}

TEST_F(ObjectStoreTest, DamagedLooseObjects) {
  const object_hash h = hash_from_hex("0123456789abcdef0123456789abcdef01234567");
  // Only the first two bytes of a zlib stream, its header, with nothing after them.
  std::string header_only = zlib_of("");
  header_only.resize(2);
  std::string cut = zlib_of("blob 12\0hello world!" + std::string(200, 'x'));
  cut.resize(cut.size() / 2);
  const struct {
    const char* name;
    std::string file;
    const char* text;
  } cases[] = {
      {"empty file", "", "zlib reading error: EOF"},
      {"not zlib", "plain text", "zlib reading error: zlib: invalid header"},
      {"zlib header only", header_only, "unexpected EOF"},
      {"unknown type", zlib_of(std::string("blub 1\0x", 8)), "invalid object type"},
      {"no blank", zlib_of("blob"), "objfile: invalid header"},
      {"size not a number", zlib_of(std::string("blob 1x\0x", 9)), "objfile: invalid header"},
      {"size too big", zlib_of(std::string("blob 9223372036854775808\0x", 26)), "objfile: invalid header"},
      {"no NUL", zlib_of("blob 1"), "objfile: invalid header"},
      {"stream cut in the content", cut, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    write_file(loose_path(git_dir, h), c.file);
    auto obj = store().read_object(wanted_type::any, h);
    ASSERT_FALSE(obj) << c.name;
    EXPECT_EQ(obj.error().message(), c.text) << c.name;
  }
  write_file(loose_path(git_dir, h), zlib_of(std::string("blub 1\0x", 8)));
  // Besides its text, an unknown type carries the errors::invalid_object_type kind.
  EXPECT_TRUE(store().read_object(wanted_type::any, h).error().is(errors::invalid_object_type));
}

TEST_F(ObjectStoreTest, LooseSizeIsNotCheckedAgainstTheContent) {
  const object_hash h = hash_from_hex("0123456789abcdef0123456789abcdef01234567");
  // The size field is parsed, including the signs in "-5" and "+3", but never compared with the
  // content, which is always the three bytes after the NUL.
  for (const char* size : {"1", "999", "-5", "+3"}) {
    write_file(loose_path(git_dir, h), zlib_of("blob " + std::string(size) + std::string(1, '\0') + "abc"));
    auto obj = store().read_object(wanted_type::blob, h);
    ASSERT_TRUE(obj) << size << ": " << obj.error().message();
    EXPECT_EQ(obj->content, "abc");
  }
  // An "ofs-delta" header in a loose file is read when any type is wanted, but it is not a blob.
  write_file(loose_path(git_dir, h), zlib_of(std::string("ofs-delta 3\0abc", 15)));
  EXPECT_TRUE(store().read_object(wanted_type::any, h));
  EXPECT_FALSE(store().read_object(wanted_type::blob, h));
}

TEST_F(ObjectStoreTest, WhichCopyIsReadDependsOnWhetherIndexesAreLoaded) {
  git(wc, {"gc", "-q"});  // packs, and keeps nothing loose
  // A loose copy of the blob's hash with other content.
  write_file(loose_path(git_dir, blob), zlib_of(std::string("blob 5\0loose", 12)));
  auto s = store();
  // Before the pack indexes are loaded the loose copy is read; after load_pack_indexes the same
  // store returns the pack's copy.
  EXPECT_EQ(s.read_object(wanted_type::blob, blob)->content, "loose");
  ASSERT_TRUE(s.load_pack_indexes());
  EXPECT_EQ(s.read_object(wanted_type::blob, blob)->content, "alpha\n");
}

}  // namespace
}  // namespace pull
