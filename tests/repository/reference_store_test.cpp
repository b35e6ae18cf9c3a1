/*
 * Tests the reference store against a real repository directory: reading loose reference files and
 * packed-refs, resolving symbolic chains, the order of a listing, writing loose files with and
 * without a compare, the shallow list, and making the store's directories. Each fixture test
 * writes raw files with write_file, then reads or writes through the store and checks the files
 * with read_file. tree_picture snapshots a directory tree, so a refused or failed write can be
 * shown to have left everything as it was. A file-change hook fails chosen file operations to stop
 * writes part way, and one test uses git itself to pack references.
 */
#include "repository/reference_store.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_faults.hpp"
#include "repository/disk_state.hpp"
#include "support/joined_thread.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::hash_of;
using testing::path_exists;
using testing::read_file;
using testing::temp_dir;
using testing::tree_picture;
using testing::write_file;

// Three distinct lower-case 40-digit hashes; zero is the hash the store reports for content it
// cannot read as one.
const std::string h1 = "0123456789abcdef0123456789abcdef01234567";
const std::string h2 = "89abcdef0123456789abcdef0123456789abcdef";
const std::string h3 = "fedcba9876543210fedcba9876543210fedcba98";
const std::string zero(40, '0');

// The cast to unsigned char keeps std::toupper defined for bytes above 0x7F; only ASCII letters
// change.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "name hash" or "name -> target", for readable comparisons.
std::string describe(const reference& ref) {
  return ref.symbolic ? ref.name + " -> " + ref.target : ref.name + " " + ref.hash.hex();
}

// Order is kept, so listings compare as whole vectors and their order is checked.
std::vector<std::string> describe(const std::vector<reference>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(describe(r));
  return out;
}

// The repository directory lies one level down in the temporary directory,
// so that a file written outside it would show up next to it.
class ReferenceStoreTest : public ::testing::Test {
 protected:
  // Members are built in declared order, so outer exists before root is formed from it; the store
  // is made on a path whose directory the body only creates afterwards.
  ReferenceStoreTest() : root(outer / "repo"), store(rooted_file_space(root)) {
    std::filesystem::create_directory(root);
  }

  std::string at(const std::string& name) const { return root + "/" + name; }

  temp_dir outer;
  std::string root;
  reference_store store;
};

// Leading and trailing blanks are trimmed, case is folded, and anything after the 40th digit is
// ignored. An odd count drops the half byte: 39 digits give 19 whole bytes and a last byte of 00.
// Only "ref: " with one space after the colon makes a symbolic reference; a second space stays in
// the target. Content that is neither reads as the zero hash rather than failing.
TEST_F(ReferenceStoreTest, LooseFileContentTable) {
  struct loose_case {
    std::string content;
    std::string described;  // of the reference read as refs/heads/x
  };
  const loose_case cases[] = {
      {h1 + "\n", "refs/heads/x " + h1},
      {" \t" + h1 + " \r\n", "refs/heads/x " + h1},
      {upper(h1) + "\n", "refs/heads/x " + h1},
      {"\v\f" + h1 + "\xc2\x85\xc2\xa0\xe2\x80\x83", "refs/heads/x " + h1},
      {h1 + "abcd\n", "refs/heads/x " + h1},
      {h1.substr(0, 39) + "\n", "refs/heads/x " + h1.substr(0, 38) + "00"},
      {"ref: refs/heads/master\r\n", "refs/heads/x -> refs/heads/master"},
      {"  ref: refs/heads/master \n", "refs/heads/x -> refs/heads/master"},
      {"ref:refs/heads/master\n", "refs/heads/x " + zero},
      {"ref:  refs/heads/master\n", "refs/heads/x ->  refs/heads/master"},
      {"ref: \n", "refs/heads/x " + zero},
      {"ref: a b\tc\n", "refs/heads/x -> a b\tc"},
      {"", "refs/heads/x " + zero},
      {"not a hash\n", "refs/heads/x " + zero},
  };
  // Every case overwrites the same file, so each read must see the file's current content.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.content));
    write_file(at("refs/heads/x"), c.content);
    auto ref = store.read_reference("refs/heads/x");
    ASSERT_TRUE(ref) << ref.error().message();
    EXPECT_EQ(describe(*ref), c.described);
    // A hash reference carries an empty target.
    if (!ref->symbolic) {
      EXPECT_EQ(ref->target, "");
    }
  }
}

// A loose file is used even when empty, reading as the zero hash, and the packed line for the same
// name is not consulted.
TEST_F(ReferenceStoreTest, LooseFileWinsOverPackedRefsEvenWhenEmpty) {
  write_file(at("packed-refs"), h1 + " refs/heads/empty\n" + h1 + " refs/heads/loose\n");
  write_file(at("refs/heads/empty"), "");
  write_file(at("refs/heads/loose"), h2 + "\n");
  auto empty = store.read_reference("refs/heads/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(describe(*empty), "refs/heads/empty " + zero);
  auto loose = store.read_reference("refs/heads/loose");
  ASSERT_TRUE(loose);
  EXPECT_EQ(describe(*loose), "refs/heads/loose " + h2);

  // Each name is listed once, with its loose value; the packed lines for these names are not
  // listed again.
  auto listed = store.list_references();
  ASSERT_TRUE(listed);
  EXPECT_EQ(describe(*listed), (std::vector<std::string>{"refs/heads/empty " + zero, "refs/heads/loose " + h2}));
}

// A repository made by git, with its references packed: the header line and
// the peeled line of the annotated tag are skipped.
TEST(ReferenceStoreGitTest, ReadsReferencesPackedByGit) {
  temp_dir dir;
  git(dir.path(), {"init", "-q", "."});
  write_file(dir / "file", "content\n");
  git(dir.path(), {"add", "file"});
  git(dir.path(), {"commit", "-q", "-m", "first"});
  git(dir.path(), {"tag", "-a", "v1", "-m", "tag"});
  git(dir.path(), {"branch", "feature"});
  git(dir.path(), {"pack-refs", "--all"});
  const std::string packed = read_file(dir / ".git/packed-refs");
  ASSERT_TRUE(packed.starts_with("# pack-refs with:")) << packed;
  ASSERT_NE(packed.find("\n^"), std::string::npos) << packed;
  // With the loose master file gone, every read of master has to come from packed-refs.
  ASSERT_FALSE(path_exists(dir / ".git/refs/heads/master"));

  // rev-parse prints the hash followed by a newline, so the first 40 characters are the hash. For
  // an annotated tag it names the tag object, which differs from the commit.
  const std::string commit = git(dir.path(), {"rev-parse", "master"}).substr(0, 40);
  const std::string tag = git(dir.path(), {"rev-parse", "v1"}).substr(0, 40);
  ASSERT_NE(commit, tag);
  reference_store store{rooted_file_space(dir / ".git")};

  auto master = store.read_reference("refs/heads/master");
  ASSERT_TRUE(master) << master.error().message();
  EXPECT_EQ(describe(*master), "refs/heads/master " + commit);
  auto v1 = store.read_reference("refs/tags/v1");
  ASSERT_TRUE(v1);
  // The tag reads as the tag object's hash from its own line, not as the peeled commit on the
  // following '^' line.
  EXPECT_EQ(describe(*v1), "refs/tags/v1 " + tag);

  // Resolving follows HEAD's symbolic target and returns the reference it ends at, under that
  // reference's name.
  auto head = store.resolve_reference("HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(describe(*head), "refs/heads/master " + commit);

  // A new loose branch is listed first; the packed ones follow in file
  // order, then HEAD.
  git(dir.path(), {"branch", "later"});
  auto listed = store.list_references();
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(describe(*listed), (std::vector<std::string>{"refs/heads/later " + commit, "refs/heads/feature " + commit,
                                                         "refs/heads/master " + commit, "refs/tags/v1 " + tag,
                                                         "HEAD -> refs/heads/master"}));

  // Once detached, HEAD holds a hash itself, so resolving stops at HEAD.
  git(dir.path(), {"checkout", "-q", "--detach"});
  auto detached = store.resolve_reference("HEAD");
  ASSERT_TRUE(detached);
  EXPECT_EQ(describe(*detached), "HEAD " + commit);
}

// One bad line makes the whole packed-refs file fail to parse, so every lookup that falls through
// to it fails, even for a name on a good line or on no line at all. The bad forms: a trailing
// blank, no separator, two blanks, a leading blank, a third field, a tab, and a hash alone.
TEST_F(ReferenceStoreTest, MalformedPackedLineFailsEveryLookupThatReachesIt) {
  const std::string bad_lines[] = {
      h2 + " refs/heads/bad ",
      h2 + "refs/heads/bad",
      h2 + "  refs/heads/bad",
      " " + h2 + " refs/heads/bad",
      h2 + " refs/heads/bad extra",
      h2 + "\trefs/heads/bad",
      h2,
  };
  write_file(at("refs/heads/loose"), h3 + "\n");
  write_file(at("refs/heads/symbolic"), "ref: refs/heads/packed\n");
  for (const auto& bad : bad_lines) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    write_file(at("packed-refs"), "# pack-refs with: peeled\n" + h1 + " refs/heads/packed\n" + bad + "\n");
    // None of these has a loose file, since no HEAD file is written, so each reaches packed-refs.
    for (const char* name : {"refs/heads/packed", "refs/heads/bad", "refs/heads/none", "HEAD"}) {
      auto r = store.read_reference(name);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().message(), "malformed packed-ref") << name;
    }
    // The symbolic file itself reads, but following its target into packed-refs meets the bad
    // line.
    auto resolved = store.resolve_reference("refs/heads/symbolic");
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "malformed packed-ref");
    auto listed = store.list_references();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "malformed packed-ref");

    // Reads answered from loose files never parse packed-refs, so they still succeed.
    auto loose = store.read_reference("refs/heads/loose");
    ASSERT_TRUE(loose);
    EXPECT_EQ(describe(*loose), "refs/heads/loose " + h3);
    auto symbolic = store.read_reference("refs/heads/symbolic");
    ASSERT_TRUE(symbolic);
  }
}

// The header with a trailing blank, CR LF line ends, '^' lines even when they hold no hash, and
// empty lines are all skipped. For a name on two lines the first line counts, in a lookup and in
// the listing, which shows the name once.
TEST_F(ReferenceStoreTest, PackedRefsSkipsHeaderPeeledAndEmptyLinesAndFirstDuplicateCounts) {
  write_file(at("packed-refs"), "# pack-refs with: peeled fully-peeled sorted \r\n" + h1 + " refs/heads/dup\r\n^" + h3 +
                                    "\n\n\r\n" + h2 + " refs/heads/dup\n" + h3 + " refs/tags/t\n^nonsense here\n");
  auto dup = store.read_reference("refs/heads/dup");
  ASSERT_TRUE(dup) << dup.error().message();
  EXPECT_EQ(describe(*dup), "refs/heads/dup " + h1);
  auto listed = store.list_references();
  ASSERT_TRUE(listed);
  EXPECT_EQ(describe(*listed), (std::vector<std::string>{"refs/heads/dup " + h1, "refs/tags/t " + h3}));
}

// With no HEAD file and no packed-refs the lookup fails with the reference_not_found kind; once
// packed-refs has a HEAD line, that line is used.
TEST_F(ReferenceStoreTest, HeadIsLookedUpInPackedRefsWhenThereIsNoHeadFile) {
  auto none = store.read_reference("HEAD");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(errors::reference_not_found));
  EXPECT_EQ(none.error().message(), "reference not found");

  write_file(at("packed-refs"), h1 + " refs/heads/master\n" + h2 + " HEAD\n");
  auto head = store.read_reference("HEAD");
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(describe(*head), "HEAD " + h2);
}

// Reading returns the symbolic HEAD as it stands; resolving fails because its target has neither a
// loose file nor a packed line.
TEST_F(ReferenceStoreTest, HeadOnAMissingBranchReadsButDoesNotResolve) {
  write_file(at("HEAD"), "ref: refs/heads/master\n");
  auto head = store.read_reference("HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(describe(*head), "HEAD -> refs/heads/master");
  auto resolved = store.resolve_reference("HEAD");
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().is(errors::reference_not_found));
  EXPECT_EQ(resolved.error().message(), "reference not found");
}

// A name holding a NUL byte names no file: not the one it would be cut to
// at that byte.
TEST_F(ReferenceStoreTest, TargetHoldingNulReachesNoFile) {
  // The target keeps its NUL byte when read. Resolving it reports not found although
  // refs/heads/master exists, which shows the name is not cut at the NUL when opened.
  write_file(at("refs/heads/master"), h1 + "\n");
  const std::string target = std::string("refs/heads/master") + '\0' + "x";
  write_file(at("HEAD"), "ref: " + target + "\n");
  auto head = store.read_reference("HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->target, target);
  auto resolved = store.resolve_reference("HEAD");
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().is(errors::reference_not_found));
}

// Each link of the chain is a symbolic loose file naming the next; the last
// names a packed hash reference.
TEST_F(ReferenceStoreTest, ResolveFollowsAtMost1025SymbolicReferences) {
  // Files c0 to c1024 are all symbolic, so resolving from c0 follows 1025 symbolic references
  // before reaching the packed hash and succeeds. Starting one link earlier makes 1026 and fails
  // with max_recursion_level, as does a HEAD naming itself, which would otherwise never end.
  constexpr int links = 1025;
  const auto link = [](int i) { return "refs/chain/c" + std::to_string(i); };
  for (int i = 0; i < links; ++i) {
    write_file(at(link(i)), "ref: " + (i + 1 < links ? link(i + 1) : std::string("refs/heads/end")) + "\n");
  }
  write_file(at("packed-refs"), h1 + " refs/heads/end\n");

  auto resolved = store.resolve_reference(link(0));
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(describe(*resolved), "refs/heads/end " + h1);

  write_file(at("refs/chain/start"), "ref: " + link(0) + "\n");
  auto too_long = store.resolve_reference("refs/chain/start");
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().is(errors::max_recursion_level));
  EXPECT_EQ(too_long.error().message(), "max. recursion level reached");

  write_file(at("HEAD"), "ref: HEAD\n");
  auto loop = store.resolve_reference("HEAD");
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().is(errors::max_recursion_level));
}

// Loose references come first, depth first with the elements of each directory ordered by name:
// directory "a" sorts before "a-b", so a/x comes first although '-' sorts before '/' in the full
// paths. master.lock is listed, and the empty directory adds nothing. Packed lines follow in file
// order, skipping names held loose (b) and later duplicates (the second z). The packed HEAD line
// is listed, and the HEAD file is listed again after it, last.
TEST_F(ReferenceStoreTest, ListingOrderLooseDepthFirstThenPackedThenHead) {
  write_file(at("refs/heads/b"), h3 + "\n");
  write_file(at("refs/heads/a-b"), h2 + "\n");
  write_file(at("refs/heads/a/x"), h1 + "\n");
  write_file(at("refs/heads/master.lock"), h2 + "\n");
  write_file(at("refs/tags/t"), h3 + "\n");
  write_file(at("refs/remotes/origin/HEAD"), "ref: refs/remotes/origin/master\n");
  std::filesystem::create_directories(at("refs/empty"));
  write_file(at("HEAD"), "ref: refs/heads/b\n");
  write_file(at("packed-refs"), "# pack-refs with: peeled\n" + h1 + " refs/heads/b\n" + h1 + " refs/packed/z\n^" + h2 +
                                    "\n" + h2 + " refs/heads/0\n" + h3 + " refs/packed/z\n" + h1 + " HEAD\n");

  auto listed = store.list_references();
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(describe(*listed), (std::vector<std::string>{
                                   "refs/heads/a/x " + h1,
                                   "refs/heads/a-b " + h2,
                                   "refs/heads/b " + h3,
                                   "refs/heads/master.lock " + h2,
                                   "refs/remotes/origin/HEAD -> refs/remotes/origin/master",
                                   "refs/tags/t " + h3,
                                   "refs/packed/z " + h1,
                                   "refs/heads/0 " + h2,
                                   "HEAD " + h1,
                                   "HEAD -> refs/heads/b",
                               }));
}

// A store with neither refs nor packed-refs lists nothing rather than failing; a HEAD file alone
// lists just HEAD.
TEST_F(ReferenceStoreTest, ListingWithoutRefsOrPackedRefs) {
  auto nothing = store.list_references();
  ASSERT_TRUE(nothing) << nothing.error().message();
  EXPECT_TRUE(nothing->empty());

  write_file(at("HEAD"), h1 + "\n");
  auto only_head = store.list_references();
  ASSERT_TRUE(only_head);
  EXPECT_EQ(describe(*only_head), (std::vector<std::string>{"HEAD " + h1}));
}

// A HEAD directory fails the listing, but a lookup of HEAD falls through to its packed line, and a
// name that is a directory reads as not found rather than failing with the directory message.
TEST_F(ReferenceStoreTest, HeadDirectoryFailsTheListingButNotTheLookup) {
  write_file(at("HEAD/inner"), h3 + "\n");
  write_file(at("refs/heads/master"), h2 + "\n");
  write_file(at("packed-refs"), h1 + " HEAD\n");
  auto listed = store.list_references();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "reference path is a directory");

  auto head = store.read_reference("HEAD");
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(describe(*head), "HEAD " + h1);
  auto directory = store.read_reference("refs/heads");
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().is(errors::reference_not_found));
}

// Missing parent directories are made. A hash is written in lower case followed by a newline, 41
// bytes in all, whatever case it was parsed from.
TEST_F(ReferenceStoreTest, SetReferenceWritesLooseFilesMakingDirectories) {
  ASSERT_FALSE(path_exists(at("refs")));
  ASSERT_TRUE(store.set_reference(reference::hash_reference("refs/remotes/origin/feature/deep", hash_of(upper(h1)))));
  EXPECT_EQ(read_file(at("refs/remotes/origin/feature/deep")), h1 + "\n");
  EXPECT_EQ(std::filesystem::file_size(at("refs/remotes/origin/feature/deep")), 41u);

  // A symbolic reference is written as "ref: " followed by its target and a newline; the target
  // "x" is taken as it is.
  ASSERT_TRUE(store.set_reference(reference::symbolic_reference("HEAD", "x")));
  EXPECT_EQ(read_file(at("HEAD")), "ref: x\n");

  // A shorter content replaces a longer one completely.
  write_file(at("refs/heads/long"), "ref: refs/heads/a-rather-long-branch-name-indeed-longer-than-a-hash\n");
  ASSERT_TRUE(store.set_reference(reference::hash_reference("refs/heads/long", hash_of(h2))));
  EXPECT_EQ(read_file(at("refs/heads/long")), h2 + "\n");

  // Read in any case, written back in lower case.
  write_file(at("refs/heads/upper"), upper(h3) + "\r\n");
  auto read = store.read_reference("refs/heads/upper");
  ASSERT_TRUE(read);
  ASSERT_TRUE(store.set_reference(*read));
  EXPECT_EQ(read_file(at("refs/heads/upper")), h3 + "\n");

  // Backslashes separate elements too.
  ASSERT_TRUE(store.set_reference(reference::hash_reference("refs\\tags\\v1", hash_of(h1))));
  EXPECT_EQ(read_file(at("refs/tags/v1")), h1 + "\n");

  // Every write here succeeded, so no lock file may remain anywhere under the repository.
  const auto picture = tree_picture(root);
  for (const auto& [name, _] : picture) {
    EXPECT_FALSE(name.ends_with(".lock")) << name;
  }
}

// A file where a directory is needed fails at mkdir with the system's message, and the file keeps
// its old content.
TEST_F(ReferenceStoreTest, SetReferenceFailsWhereNamesClashWithExistingReferences) {
  write_file(at("refs/heads/a"), h1 + "\n");
  auto below_file = store.set_reference(reference::hash_reference("refs/heads/a/b", hash_of(h2)));
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().message(), "mkdir " + at("refs/heads/a") + ": Not a directory");
  EXPECT_EQ(read_file(at("refs/heads/a")), h1 + "\n");

  // The new content goes into a temporary file named after the target with a leading dot and
  // ".tmp", in the same directory; the rename onto the directory fails.
  auto on_directory = store.set_reference(reference::hash_reference("refs/heads", hash_of(h2)));
  ASSERT_FALSE(on_directory);
  // The new content, written beside it, can't take the directory's place.
  EXPECT_TRUE(on_directory.error().message().starts_with("rename " + at("refs/.heads.tmp")));
  EXPECT_TRUE(on_directory.error().message().ends_with(" " + at("refs/heads") + ": Is a directory"));
  // refs holds only heads afterwards, so the temporary file was removed after the failed rename.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(at("refs")), std::filesystem::directory_iterator()), 1);
}

// An expected value read from packed-refs matches, the new value goes into a new loose file, and
// packed-refs is neither rewritten nor removed.
TEST_F(ReferenceStoreTest, CheckAndSetWithExpectedFromPackedRefsAndNoLooseFileWrites) {
  const std::string packed = h1 + " refs/heads/topic\n";
  write_file(at("packed-refs"), packed);
  auto expected = store.read_reference("refs/heads/topic");
  ASSERT_TRUE(expected);
  ASSERT_TRUE(store.check_and_set_reference(reference::hash_reference("refs/heads/topic", hash_of(h2)), *expected));
  EXPECT_EQ(read_file(at("refs/heads/topic")), h2 + "\n");
  EXPECT_EQ(read_file(at("packed-refs")), packed);
}

// Only the loose file is compared. With no loose file any expected value passes, even one that
// differs from the packed line. Hashes compare with case and blanks ignored, an empty file equals
// the zero hash, and two symbolic references match whatever their targets. A hash against symbolic
// content, or the reverse, is refused. With no expected value the write always goes ahead.
TEST_F(ReferenceStoreTest, CheckAndSetComparesOnlyTheHash) {
  struct cas_case {
    std::string_view label;
    std::optional<std::string> loose;  // content of the loose file, none when missing
    std::optional<reference> expected;
    bool written;
  };
  const auto hash_ref = [](const std::string& hex) { return reference::hash_reference("refs/heads/topic", hash_of(hex)); };
  const auto symbolic_ref = reference::symbolic_reference("refs/heads/topic", "refs/heads/other");
  const cas_case cases[] = {
      {"no loose file, any expected value", std::nullopt, hash_ref(h3), true},
      {"same hash", h1 + "\n", hash_ref(h1), true},
      {"same hash in upper case with blanks and CR LF", " " + upper(h1) + "\r\n", hash_ref(h1), true},
      {"another hash", h1 + "\n", hash_ref(h3), false},
      {"symbolic content, hash expected", "ref: refs/heads/other\n", hash_ref(h1), false},
      {"symbolic content, symbolic expected", "ref: refs/heads/elsewhere\n", symbolic_ref, true},
      {"hash content, symbolic expected", h1 + "\n", symbolic_ref, false},
      {"empty file, zero hash expected", "", hash_ref(zero), true},
      {"no expected value", h1 + "\n", std::nullopt, true},
  };
  const std::string packed = h1 + " refs/heads/topic\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    // Each case starts from fresh refs and packed-refs, so no case sees the previous case's write.
    std::filesystem::remove_all(at("refs"));
    write_file(at("packed-refs"), packed);
    if (c.loose) write_file(at("refs/heads/topic"), *c.loose);
    // The picture covers the directory around the repository, so a stray file written outside it
    // would show too.
    const auto before = tree_picture(outer.path());

    auto outcome = store.check_and_set_reference(hash_ref(h2), c.expected);
    if (c.written) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(read_file(at("refs/heads/topic")), h2 + "\n");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message(), "reference has changed concurrently");
      EXPECT_EQ(read_file(at("refs/heads/topic")), *c.loose);
      // A refused write leaves every file and directory as it was, with no temporary or lock file
      // left behind.
      EXPECT_EQ(tree_picture(outer.path()), before);
    }
    EXPECT_EQ(read_file(at("packed-refs")), packed);
  }
}

// Any ".." element, with slashes or backslashes as separators, is refused by all three kinds of
// write with the same message. The message quotes the name with its backslashes doubled. The tree
// around the repository is unchanged afterwards, so nothing was written inside it or outside it.
TEST_F(ReferenceStoreTest, WritesRefuseNamesWithParentElementsTouchingNothing) {
  struct refused_case {
    std::string name;
    std::string message;
  };
  const refused_case cases[] = {
      {"refs/tags/../..", R"(invalid reference name "refs/tags/../..": it has a ".." element)"},
      {"refs/tags\\..\\..", R"(invalid reference name "refs/tags\\..\\..": it has a ".." element)"},
      {"refs/tags/..\\..\\escape", R"(invalid reference name "refs/tags/..\\..\\escape": it has a ".." element)"},
      {"refs/heads/a/../b", R"(invalid reference name "refs/heads/a/../b": it has a ".." element)"},
      {"../escape", R"(invalid reference name "../escape": it has a ".." element)"},
      {"..", R"(invalid reference name "..": it has a ".." element)"},
  };
  write_file(at("refs/tags/v1"), h1 + "\n");
  write_file(at("HEAD"), "ref: refs/heads/master\n");
  const auto before = tree_picture(outer.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ref = reference::hash_reference(c.name, hash_of(h2));
    const status outcomes[] = {
        store.set_reference(ref),
        store.check_and_set_reference(ref, std::nullopt),
        store.check_and_set_reference(ref, reference::hash_reference(c.name, hash_of(h1))),
    };
    for (const auto& outcome : outcomes) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message(), c.message);
    }
  }
  EXPECT_EQ(tree_picture(outer.path()), before);
}

// A missing shallow file is no failure and gives no hashes. Each line becomes one hash, in order:
// an empty line gives the zero hash, upper case is read, a CR LF line end is trimmed, a last line
// without a newline counts, and duplicates are kept.
TEST_F(ReferenceStoreTest, ReadShallow) {
  auto missing = store.read_shallow();
  EXPECT_FALSE(missing.failure);
  EXPECT_TRUE(missing.hashes.empty());

  write_file(at("shallow"), h1 + "\n\n" + upper(h2) + "\r\n" + h1);
  auto list = store.read_shallow();
  EXPECT_FALSE(list.failure) << list.failure->message();
  std::vector<std::string> hexes;
  for (const auto& h : list.hashes) hexes.push_back(h.hex());
  EXPECT_EQ(hexes, (std::vector<std::string>{h1, zero, h2, h1}));

  // Nothing is trimmed but the line end: a leading blank makes the zero hash.
  write_file(at("shallow"), " " + h1 + "\n");
  auto blank = store.read_shallow();
  ASSERT_EQ(blank.hashes.size(), 1u);
  EXPECT_EQ(blank.hashes[0].hex(), zero);

  // A directory in the file's place fails with a message naming the path and gives no hashes.
  std::filesystem::remove(at("shallow"));
  std::filesystem::create_directory(at("shallow"));
  auto directory = store.read_shallow();
  ASSERT_TRUE(directory.failure);
  EXPECT_NE(directory.failure->message().find(at("shallow")), std::string::npos) << directory.failure->message();
  EXPECT_TRUE(directory.hashes.empty());
}

// The longer old content is replaced completely; each hash is written in lower case on its own
// line, in the given order and with duplicates kept, so reading back gives the same list.
TEST_F(ReferenceStoreTest, WriteShallow) {
  write_file(at("shallow"), std::string(500, 'x'));
  const object_hash hashes[] = {hash_of(h2), hash_of(upper(h1)), hash_of(h2)};
  ASSERT_TRUE(store.write_shallow(hashes));
  EXPECT_EQ(read_file(at("shallow")), h2 + "\n" + h1 + "\n" + h2 + "\n");
  auto back = store.read_shallow();
  EXPECT_FALSE(back.failure);
  EXPECT_EQ(back.hashes, std::vector<object_hash>(std::begin(hashes), std::end(hashes)));

  // An empty list leaves an empty file rather than removing it.
  ASSERT_TRUE(store.write_shallow({}));
  EXPECT_TRUE(path_exists(at("shallow")));
  EXPECT_EQ(read_file(at("shallow")), "");
}

// Six directories are made, listed here in the order tree_picture gives them, and no files. A
// second call keeps existing content and adds nothing.
TEST_F(ReferenceStoreTest, InitializeStoreMakesTheFourDirectoriesOnly) {
  ASSERT_TRUE(store.initialize_store());
  std::vector<std::string> made;
  for (const auto& [name, _] : tree_picture(root)) {
    made.push_back(name);
    EXPECT_TRUE(std::filesystem::is_directory(at(name))) << name;
  }
  EXPECT_EQ(made, (std::vector<std::string>{"objects", "objects/info", "objects/pack", "refs", "refs/heads", "refs/tags"}));

  write_file(at("refs/heads/master"), h1 + "\n");
  const auto before = tree_picture(root);
  ASSERT_TRUE(store.initialize_store());
  EXPECT_EQ(tree_picture(root), before);
}

// objects is made first; when a file is in its way, initialization fails with mkdir's message and
// stops, so refs is never made.
TEST_F(ReferenceStoreTest, InitializeStoreFailsWhenAFileIsInTheWay) {
  write_file(at("objects"), "");
  auto outcome = store.initialize_store();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "mkdir " + at("objects") + ": Not a directory");
  EXPECT_FALSE(path_exists(at("refs")));
}

// A write stopped at any of its file operations (failed, as a full disk
// fails it) leaves the loose file holding the old reference or the new one,
// never an empty or partial file, and nothing beside it.
TEST_F(ReferenceStoreTest, AWriteStoppedAtAnyOperationLeavesTheOldOrTheNewReference) {
  // For each kind of write, stop counts up from 1 and the hook fails the stop-th file operation
  // the write makes. The loop ends at the first stop past the write's last operation, when the
  // write succeeds and seen stays below stop. Each round first restores the old content h1.
  const std::string name = "refs/heads/stopped";
  for (const bool compared : {false, true}) {
    for (int stop = 1;; ++stop) {
      SCOPED_TRACE((compared ? "compare-and-set, operation " : "set, operation ") + std::to_string(stop));
      write_file(at(name), h1 + "\n");
      int seen = 0;
      platform::set_file_change_hook([&](platform::file_change, const std::string& path) -> std::optional<error> {
        if (++seen != stop) return std::nullopt;
        return error("write " + path + ": no space left on device");
      });
      const reference wanted = reference::hash_reference(name, hash_of(h2));
      const status written = compared ? store.check_and_set_reference(wanted, reference::hash_reference(name, hash_of(h1)))
                                      : store.set_reference(wanted);
      // The hook is cleared before the checks so that reading the files is not failed too.
      platform::set_file_change_hook({});
      const std::string held = read_file(at(name));
      std::vector<std::string> beside;
      for (const auto& e : std::filesystem::directory_iterator(at("refs/heads"))) {
        beside.push_back(e.path().filename());
      }
      // Only the reference file may remain in its directory: no temporary or lock file is left by
      // a write stopped at any point.
      EXPECT_EQ(beside, std::vector<std::string>{"stopped"});
      if (written) {
        // Past the last operation: the write went through.
        EXPECT_EQ(held, h2 + "\n");
        EXPECT_LT(seen, stop);
        break;
      }
      // A stopped write may leave either value, since an operation can fail after the new content
      // is already in place, but never anything else.
      EXPECT_TRUE(held == h1 + "\n" || held == h2 + "\n") << held;
    }
  }
}

// The compare-and-set compares what the file holds when it writes.
TEST_F(ReferenceStoreTest, CheckAndSetComparesWhatTheFileHoldsNow) {
  // The file holds h3 when the write comes, not the expected h1, so the write is refused and the
  // file keeps h3.
  const std::string name = "refs/heads/moved";
  write_file(at(name), h3 + "\n");
  const status outcome = store.check_and_set_reference(reference::hash_reference(name, hash_of(h2)),
                                                       reference::hash_reference(name, hash_of(h1)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "reference has changed concurrently");
  EXPECT_EQ(read_file(at(name)), h3 + "\n");
}

// The parsers behind read_reference and read_shallow take the file's bytes.
TEST(ReferenceFileBytesTest, PackedRefsAndShallowFromBytes) {
  auto refs = parse_packed_refs("# pack-refs with: peeled\n" + h1 + " refs/heads/main\r\n^" + h2 + "\n\n" + h3 +
                                    " refs/tags/v1",
                                "packed-refs");
  ASSERT_TRUE(refs) << refs.error().message();
  std::vector<std::string> described;
  for (const auto& ref : *refs) described.push_back(describe(ref));
  EXPECT_EQ(described, (std::vector<std::string>{"refs/heads/main " + h1, "refs/tags/v1 " + h3}));

  // Three fields on a line are malformed.
  auto malformed = parse_packed_refs(h1 + " two names\n", "packed-refs");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message(), "malformed packed-ref");
  // A 70000-byte line is refused as too long, with the given path after "read".
  auto too_long = parse_packed_refs(std::string(70000, 'x'), "/r/.git/packed-refs");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "read /r/.git/packed-refs: line too long");

  // parse_shallow keeps the hashes of the lines before the overlong one and reports the failure
  // alongside them.
  const shallow_list list = parse_shallow(h1 + "\n" + std::string(70000, 'y'), "/r/.git/shallow");
  ASSERT_EQ(list.hashes.size(), 1u);
  EXPECT_EQ(list.hashes[0].hex(), h1);
  ASSERT_TRUE(list.failure);
  EXPECT_EQ(list.failure->message(), "read /r/.git/shallow: line too long");
}

}  // namespace
}  // namespace pull
