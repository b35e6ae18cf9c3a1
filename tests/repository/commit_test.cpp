/*
 * Checks commit decoding and the log-style description in two ways: against hand-written commit
 * texts, and against commits the git command makes in a temporary repository. The tables pass raw
 * text to decode_commit. They then compare either describe_commit's output or the decoded tree,
 * parents, signature text and message. The fixture makes real loose objects, then repacks them, so
 * that read_commit reads the same hashes again from a pack. On failure each case prints its input,
 * so a mismatch shows the commit text behind it.
 */
#include "repository/commit.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {

// Readable failure messages for signature comparisons.
void PrintTo(const signature& s, std::ostream* out) {
  *out << s.name << " <" << s.email << "> " << s.seconds << " " << s.offset_seconds;
}

namespace {

using testing::git;
using testing::hash_of;
using testing::temp_dir;

// Two distinct 40-digit lowercase hashes. h1 is always the hash of the commit being decoded; h2
// serves as a tree or parent value inside the texts.
const std::string h1 = "0123456789abcdef0123456789abcdef01234567";
const std::string h2 = "89abcdef0123456789abcdef0123456789abcdef";
// Forty zero digits: the hex a decoded tree or parent shows for bytes that no header value filled.
const std::string zero(40, '0');

// A commit text with a tree, the author value and the message.
std::string with_author(const std::string& author, const std::string& message = "subject\n") {
  // Puts the author value into the text verbatim, so each case varies only that value or the
  // message. The committer line is fixed and never appears in the description.
  return "tree " + h2 + "\nauthor " + author + "\ncommitter C <c@x> 1 +0000\n\n" + message;
}

// All zone cases use 1700000000 seconds, which prints as Tue Nov 14 22:13:20 2023 at +0000, so
// each expected shift can be checked against that time.
TEST(DescribeCommitTest, DecodedTextTable) {
  // Names lose spaces at both ends but keep tabs. The address runs from the last '<' to its '>',
  // so "A <b> <c@x>" gives the name "A <b>". Without a '<' before '>' the author stays empty,
  // prints as " <>", and keeps the year-1 date.
  struct description_case {
    // A repeated author line replaces only the parts it parses. A name with unreadable seconds
    // keeps the earlier date, "author nobody" changes nothing, and "Author" with a capital is not
    // an author header.
    std::string content;
    std::string described;  // after the "commit <hash>" line
  };
  // The description puts a blank line after the date, then each non-empty message line with four
  // leading spaces, then one final newline. So "subject\n" ends in two newlines, "subject" in one,
  // and an empty message leaves three newlines after the date.
  const std::string subject = "\n\n    subject\n\n";
  // A zone counts only when it is five characters after one space. Its last two give minutes and
  // the rest hours, with no range check: +0560 is 5h60m and prints +0600, and 99999 is 999 hours
  // 99 minutes, 60039 minutes, printed +100039, which moves the date to Dec 26. Another length, a
  // letter or a double space gives +0000 but keeps the seconds. Text after the zone is ignored.
  const description_case cases[] = {
      // Zones.
      {with_author("A U Thor <a@x> 1700000000 +0100"),
       "Author: A U Thor <a@x>\nDate:   Tue Nov 14 23:13:20 2023 +0100" + subject},
      {with_author("A <a@x> 1700000000 -0030"), "Author: A <a@x>\nDate:   Tue Nov 14 21:43:20 2023 -0030" + subject},
      {with_author("A <a@x> 1700000000 -0130"), "Author: A <a@x>\nDate:   Tue Nov 14 20:43:20 2023 -0130" + subject},
      {with_author("A <a@x> 1700000000 -0000"), "Author: A <a@x>\nDate:   Tue Nov 14 22:13:20 2023 +0000" + subject},
      {with_author("A <a@x> 1700000000 +0560"), "Author: A <a@x>\nDate:   Wed Nov 15 04:13:20 2023 +0600" + subject},
      {with_author("A <a@x> 1700000000 +0099"), "Author: A <a@x>\nDate:   Tue Nov 14 23:52:20 2023 +0139" + subject},
      {with_author("A <a@x> 1700000000 +01-5"), "Author: A <a@x>\nDate:   Tue Nov 14 23:08:20 2023 +0055" + subject},
      {with_author("A <a@x> 1700000000 99999"), "Author: A <a@x>\nDate:   Tue Dec 26 14:52:20 2023 +100039" + subject},
      {with_author("A <a@x> 1700000000 +0100 and more"),
       "Author: A <a@x>\nDate:   Tue Nov 14 23:13:20 2023 +0100" + subject},
      {with_author("A <a@x> 1700000000"), "Author: A <a@x>\nDate:   Tue Nov 14 22:13:20 2023 +0000" + subject},
      {with_author("A <a@x> 1700000000 +01"), "Author: A <a@x>\nDate:   Tue Nov 14 22:13:20 2023 +0000" + subject},
      {with_author("A <a@x> 1700000000 +01a0"), "Author: A <a@x>\nDate:   Tue Nov 14 22:13:20 2023 +0000" + subject},
      {with_author("A <a@x> 1700000000  +0100"), "Author: A <a@x>\nDate:   Tue Nov 14 22:13:20 2023 +0000" + subject},
      // Second counts.
      {with_author("A <a@x> +5 +0000"), "Author: A <a@x>\nDate:   Thu Jan 01 00:00:05 1970 +0000" + subject},
      {with_author("A <a@x> -1 +0000"), "Author: A <a@x>\nDate:   Wed Dec 31 23:59:59 1969 +0000" + subject},
      {with_author("A <a@x> 951782400 +0530"), "Author: A <a@x>\nDate:   Tue Feb 29 05:30:00 2000 +0530" + subject},
      {with_author("A <a@x> 253402300799 +1400"), "Author: A <a@x>\nDate:   Sat Jan 01 13:59:59 10000 +1400" + subject},
      {with_author("A <a@x> -62135596800 -0100"), "Author: A <a@x>\nDate:   Sun Dec 31 23:00:00 0000 -0100" + subject},
      {with_author("A <a@x> 9223372036854775807 +0100"),
       "Author: A <a@x>\nDate:   Sun Dec 04 16:30:07 292277026596 +0100" + subject},
      {with_author("A <a@x> -9223372036854775808 -0100"),
       "Author: A <a@x>\nDate:   Sun Jan 27 07:29:52 -292277022657 -0100" + subject},
      {with_author("A <a@x> 9223372036854775808 +0100"),
       "Author: A <a@x>\nDate:   Mon Jan 01 00:00:00 0001 +0000" + subject},
      {with_author("A <a@x> soon +0100"), "Author: A <a@x>\nDate:   Mon Jan 01 00:00:00 0001 +0000" + subject},
      {with_author("A <a@x> +-5 +0100"), "Author: A <a@x>\nDate:   Mon Jan 01 00:00:00 0001 +0000" + subject},
      {with_author("A <a@x>"), "Author: A <a@x>\nDate:   Mon Jan 01 00:00:00 0001 +0000" + subject},
      {with_author("A <a@x>7"), "Author: A <a@x>\nDate:   Mon Jan 01 00:00:00 0001 +0000" + subject},
      {with_author("A <a@x>_17 +0100"), "Author: A <a@x>\nDate:   Thu Jan 01 01:00:17 1970 +0100" + subject},
      // Names and e-mail addresses.
      {with_author("A U Thor a@x 1700000000 +0100"), "Author:  <>\nDate:   Mon Jan 01 00:00:00 0001 +0000" + subject},
      {with_author("A U Thor >a@x< 1700000000 +0100"), "Author:  <>\nDate:   Mon Jan 01 00:00:00 0001 +0000" + subject},
      {"tree " + h2 + "\n\nsubject\n", "Author:  <>\nDate:   Mon Jan 01 00:00:00 0001 +0000" + subject},
      {with_author("  \tA  U\t  < a@x > 0 +0000"),
       "Author: \tA  U\t < a@x >\nDate:   Thu Jan 01 00:00:00 1970 +0000" + subject},
      {with_author("A <b> <c@x> 0 +0000"), "Author: A <b> <c@x>\nDate:   Thu Jan 01 00:00:00 1970 +0000" + subject},
      // Messages.
      {with_author("A <a@x> 0 +0000", ""), "Author: A <a@x>\nDate:   Thu Jan 01 00:00:00 1970 +0000\n\n\n"},
      {with_author("A <a@x> 0 +0000", "subject"),
       "Author: A <a@x>\nDate:   Thu Jan 01 00:00:00 1970 +0000\n\n    subject\n"},
      {with_author("A <a@x> 0 +0000", "subject\n\nbody\n"),
       "Author: A <a@x>\nDate:   Thu Jan 01 00:00:00 1970 +0000\n\n    subject\n\n    body\n\n"},
      {with_author("A <a@x> 0 +0000", "subject\r\n\r\n\n"),
       "Author: A <a@x>\nDate:   Thu Jan 01 00:00:00 1970 +0000\n\n    subject\r\n    \r\n\n\n"},
      {with_author("A <a@x> 0 +0000", "\n tree x\nauthor B <b@y> 1 +0100\n"),
       "Author: A <a@x>\nDate:   Thu Jan 01 00:00:00 1970 +0000\n\n\n     tree x\n    author B <b@y> 1 +0100\n\n"},
      {"tree " + h2 + "\nauthor A <a@x> 0 +0000", "Author: A <a@x>\nDate:   Thu Jan 01 00:00:00 1970 +0000\n\n\n"},
      {"tree " + h2 + "\r\nauthor A <a@x> 0 +0100\r\n\r\nsubject\r\n",
       "Author: A <a@x>\nDate:   Thu Jan 01 01:00:00 1970 +0100\n\n    subject\r\n\n"},
      {"author A <a@x> 0 +0000\n \t \nsubject\n",
       "Author: A <a@x>\nDate:   Thu Jan 01 00:00:00 1970 +0000\n\n    subject\n\n"},
      // A signature with continuation lines, one of them a lone blank.
      {"tree " + h2 +
           "\nauthor A <a@x> 0 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEz\n"
           " -----END PGP SIGNATURE-----\n\nsigned\n",
       "Author: A <a@x>\nDate:   Thu Jan 01 00:00:00 1970 +0000\n\n    signed\n\n"},
      // Headers that stand twice: each value sets again what it holds.
      {with_author("A <a@x> 1700000000 +0100\nauthor B <b@y> 0 +0000"),
       "Author: B <b@y>\nDate:   Thu Jan 01 00:00:00 1970 +0000" + subject},
      {with_author("A <a@x> 1700000000 +0100\nauthor B <b@y> later"),
       "Author: B <b@y>\nDate:   Tue Nov 14 23:13:20 2023 +0100" + subject},
      {with_author("A <a@x> 1700000000 +0100\nauthor B <b@y> 1700000000 +01"),
       "Author: B <b@y>\nDate:   Tue Nov 14 22:13:20 2023 +0000" + subject},
      {with_author("A <a@x> 1700000000 +0100\nauthor nobody"),
       "Author: A <a@x>\nDate:   Tue Nov 14 23:13:20 2023 +0100" + subject},
      {with_author("A <a@x> 1700000000 +0100\nAuthor B <b@y> 0 +0000"),
       "Author: A <a@x>\nDate:   Tue Nov 14 23:13:20 2023 +0100" + subject},
  };
  // Seconds that do not fit a signed 64-bit count, are not numeric, or are missing print as the
  // year-1 date at +0000. The one character after '>' is skipped whatever it is, which the
  // underscore case shows.
  for (const auto& c : cases) {
    // Every description must start with a commit line that names h1, the hash given to
    // decode_commit.
    EXPECT_EQ(describe_commit(decode_commit(hash_of(h1), c.content)), "commit " + h1 + "\n" + c.described) << c.content;
  }
}

// Checks decoded fields directly rather than through the description: hash parsing, repeated
// headers, where the headers end, and how signature lines join.
TEST(DecodeCommitTest, HeaderTable) {
  struct header_case {
    std::string content;
    std::string tree;
    std::vector<std::string> parents;
    // Signature lines keep their own newlines, lose their leading blanks, and later gpgsig headers
    // add to them. So "gpgsig A\n B\ngpgsig\n C" gives "A\nB\n\nC".
    std::string signature_text;
    // Text after the line that ends the headers, kept verbatim. A text with no such line has an
    // empty message.
    std::string message;
  };
  // Uppercase hex is accepted and comes back as lowercase hex.
  const std::string upper_h1 = "0123456789ABCDEF0123456789ABCDEF01234567";
  // Hex is read in pairs and stops at the first bad or incomplete pair, with later bytes zero:
  // "0123456g…" keeps 01 23 45, and "abc" keeps only ab. A later tree line replaces an earlier
  // one. Keywords must be exact: "Tree", "parents" and "tree\t" are ignored. Leading blanks and a
  // trailing CR around a header line are dropped. A line of blanks ends the headers, and
  // continuation lines after tree or parent are dropped.
  const header_case cases[] = {
      {"tree " + upper_h1 + "\nparent " + h2 + "\nparent " + upper_h1 + "\n\nm\n", h1, {h2, h1}, "", "m\n"},
      {"tree " + h1.substr(0, 7) + "g" + h1.substr(8) + "\nparent abc\nparent\n\n",
       "012345" + zero.substr(6),
       {"ab" + zero.substr(2), zero},
       "",
       ""},
      {"tree " + h1 + "\ntree " + h2 + "\nparent " + h1 + "\n\n", h2, {h1}, "", ""},
      {"Tree " + h1 + "\nparents " + h1 + "\ntree\t" + h1 + "\n\n", zero, {}, "", ""},
      {" tree " + h1 + "\n\t parent " + h2 + " \r\n\n", h1, {h2}, "", ""},
      {"tree " + h1 + "\n", h1, {}, "", ""},
      {"tree " + h1 + "\n\n\nparent " + h2 + "\n", h1, {}, "", "\nparent " + h2 + "\n"},
      {"tree " + h1 + "\n  \n parent " + h2 + "\n", h1, {}, "", " parent " + h2 + "\n"},
      {"gpgsig A\n \n   B \n\tC\n\n", zero, {}, "A\n\nB \n", ""},
      {"gpgsig A\n B\nparent " + h1 + "\n C\n\nm", zero, {h1}, "A\nB\n", "m"},
      {"gpgsig A\n B\ngpgsig\n C", zero, {}, "A\nB\n\nC", ""},
      {"tree " + h1 + "\n B\n\nm", h1, {}, "", "m"},
  };
  for (const auto& c : cases) {
    const commit decoded = decode_commit(hash_of(h1), c.content);
    std::vector<std::string> parents;
    // Parents are compared as hex text, so a mismatch prints readably.
    for (const auto& p : decoded.parents) parents.push_back(p.hex());
    EXPECT_EQ(decoded.tree.hex(), c.tree) << c.content;
    EXPECT_EQ(parents, c.parents) << c.content;
    EXPECT_EQ(decoded.signature_text, c.signature_text) << c.content;
    EXPECT_EQ(decoded.message, c.message) << c.content;
  }
}

TEST(DecodeCommitTest, CommitterIsDecodedLikeTheAuthor) {
  // The committer line appears before the author to show that header order does not matter.
  const commit decoded = decode_commit(hash_of(h1), "committer C O <c@x> 1700000000 -0030\nauthor A <a@x> 5\n\n");
  // -0030 decodes as -1800 seconds; the author's missing zone gives offset 0.
  EXPECT_EQ(decoded.committer, (signature{"C O", "c@x", 1700000000, -1800}));
  EXPECT_EQ(decoded.author, (signature{"A", "a@x", 5, 0}));
}

// rev-parse prints the hash and a newline; the first 40 characters keep just the hex.
std::string head_of(const std::string& directory) { return git(directory, {"rev-parse", "HEAD"}).substr(0, 40); }

// A working copy whose commits git made with fixed dates in several zones.
class ReadCommitTest : public ::testing::Test {
 protected:
  // outer is declared before wc, so it exists when wc's path is built from it. The repository is
  // then created at that path.
  ReadCommitTest() : wc(outer / "wc") { git(outer.path(), {"init", "-q", "wc"}); }

  // Commits with the author date and message; gives the commit's hash.
  std::string commit(const std::string& date, const std::string& message) {
    // --allow-empty lets every commit share one tree, and --cleanup=verbatim keeps a trailing CR
    // in the message. The expectations show that a message given without a newline is stored with
    // one.
    git(wc, {"commit", "-q", "--allow-empty", "--cleanup=verbatim", "--date", date, "-m", message});
    return head_of(wc);
  }

  // Opens a new object store on each call, so it sees what git wrote or repacked since the last
  // call. A failed read becomes "error: " text, which the comparison then reports.
  std::string describe(const std::string& hash) {
    object_store objects(rooted_file_space(wc + "/.git"));
    const auto c = read_commit(objects, hash_of(hash));
    if (!c) return "error: " + c.error().message();
    return describe_commit(*c);
  }

  temp_dir outer;
  std::string wc;
};

// Each commit is described twice: first as a loose object, then after "repack -a -d" has moved
// everything into a pack and deleted the loose copies. Both ways of storing must give the same
// description.
TEST_F(ReadCommitTest, CommitsMadeByGitLooseAndPacked) {
  struct made {
    std::string date;
    std::string message;
    std::string described;  // after the "commit <hash>" line
  };
  const made cases[] = {
      {"@1700000000 +0100", "subject\n\nbody line\n",
       "Author: A U Thor <author@example.com>\nDate:   Tue Nov 14 23:13:20 2023 +0100\n\n    subject\n\n    body "
       "line\n\n"},
      {"@1234567890 -0030", "half an hour west",
       "Author: A U Thor <author@example.com>\nDate:   Fri Feb 13 23:01:30 2009 -0030\n\n    half an hour west\n\n"},
      {"@951782400 +0530", "leap day",
       "Author: A U Thor <author@example.com>\nDate:   Tue Feb 29 05:30:00 2000 +0530\n\n    leap day\n\n"},
      {"@4102444800 -1200", "end of century",
       "Author: A U Thor <author@example.com>\nDate:   Thu Dec 31 12:00:00 2099 -1200\n\n    end of century\n\n"},
      {"@0 +0000", "epoch\r\n",
       "Author: A U Thor <author@example.com>\nDate:   Thu Jan 01 00:00:00 1970 +0000\n\n    epoch\r\n\n"},
      {"@1 -0100", "one",
       "Author: A U Thor <author@example.com>\nDate:   Wed Dec 31 23:00:01 1969 -0100\n\n    one\n\n"},
  };
  std::vector<std::string> hashes;
  // All commits are made before either stage, so index i pairs each hash with its case in both
  // passes.
  for (const auto& c : cases) hashes.push_back(commit(c.date, c.message));
  for (const char* stage : {"loose", "packed"}) {
    // Repacking happens once, before the second pass.
    if (std::string(stage) == "packed") git(wc, {"repack", "-q", "-a", "-d"});
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      EXPECT_EQ(describe(hashes[i]), "commit " + hashes[i] + "\n" + cases[i].described) << stage << " " << i;
    }
  }
}

TEST_F(ReadCommitTest, DecodesParentsTreeAndCommitterOfGitsCommits) {
  const std::string first = commit("@1700000000 +0100", "first");
  const std::string second = commit("@1700000001 +0100", "second");
  // Both commits are empty, so HEAD^{tree} is the tree of first as well as of second.
  const std::string tree = git(wc, {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  object_store objects(rooted_file_space(wc + "/.git"));
  const auto c = read_commit(objects, hash_of(second));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->hash, hash_of(second));
  EXPECT_EQ(c->tree, hash_of(tree));
  // second has exactly one parent, first.
  EXPECT_EQ(c->parents, std::vector<object_hash>{hash_of(first)});
  // +0100 decodes as 3600 seconds.
  EXPECT_EQ(c->committer, (signature{"C O Mitter", "committer@example.com", 1700000000, 3600}));
  EXPECT_EQ(c->message, "second\n");
}

TEST_F(ReadCommitTest, SignedCommitStoredByGit) {
  commit("@1700000000 +0100", "base");
  const std::string tree = git(wc, {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  // A signature whose continuation lines include a lone space. It must stay out of the description
  // while the subject after it is shown.
  const std::string content = "tree " + tree +
                              "\nauthor A <a@x> 1700000000 +0100\ncommitter C <c@x> 1700000000 +0100\n"
                              "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n"
                              " -----END PGP SIGNATURE-----\n\nsigned subject\n";
  testing::write_file(outer / "signed", content);
  // -w stores the text as a commit object, and the printed hash is what describe then reads back.
  const std::string hash = git(wc, {"hash-object", "-t", "commit", "-w", outer / "signed"}).substr(0, 40);
  EXPECT_EQ(describe(hash),
            "commit " + hash + "\nAuthor: A <a@x>\nDate:   Tue Nov 14 23:13:20 2023 +0100\n\n    signed subject\n\n");
}

// The tree hash names an existing object of the wrong type, and h1 names nothing. Both must fail
// with the same error identity and message.
TEST_F(ReadCommitTest, MissingObjectsAndOtherTypesAreNotFound) {
  commit("@1700000000 +0100", "base");
  const std::string tree = git(wc, {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  for (const std::string& hash : {tree, h1}) {
    // A fresh store for each hash, so neither read depends on the other.
    object_store objects(rooted_file_space(wc + "/.git"));
    const auto c = read_commit(objects, hash_of(hash));
    ASSERT_FALSE(c) << hash;
    EXPECT_EQ(c.error().identity(), &errors::object_not_found) << hash;
    EXPECT_EQ(c.error().message(), "object not found") << hash;
  }
}

}  // namespace
}  // namespace pull
