// Reference advertisements: byte-exact inputs, their failures with line
// numbers and unconsumed parts, and real advertisements of git upload-pack.
#include "remote/advertised_references.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "remote/codec_streams.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using namespace std::string_literals;
using testing::flush_pkt;
using testing::pkt;

// Forty copies of one hexadecimal digit, the text form of a hash; hash() parses it.
std::string hex(char digit) { return std::string(40, digit); }
object_hash hash(char digit) { return hash_from_hex(hex(digit)); }

// The all-zero id that an advertisement without references puts before "capabilities^{}".
const std::string zero_id = hex('0');
// The smart-HTTP service line and the flush-pkt that ends it.
const std::string http_prefix = pkt("# service=git-upload-pack\n") + flush_pkt;

TEST(AdvertisedReferences, Failures) {
  // A valid first line: hash, "HEAD", a NUL, then the capabilities.
  const std::string first = pkt(hex('1') + " HEAD\0ofs-delta agent=x\n"s);
  // This is 39 hex digits plus "z", so it has the right length but a bad digit. The cases with 3
  // and 41 bytes test the other fault, a wrong length.
  const std::string bad_shallow = "shallow " + hex('5').substr(1) + "z";
  const struct {
    std::string input;
    std::string failure;
    std::string unconsumed;
  } cases[] = {
      // The framing's own failures, unchanged.
      {"00", "invalid pkt-len found", ""},
      {"0009", "EOF", ""},
      {first + "0009abc", "unexpected EOF", ""},
      // First line.
      {pkt(hex('1') + " HEAD\0agent\n"s) + flush_pkt,
       "pkt-line 1: invalid capabilities: arguments required (agent)", "agent"},
      {pkt(hex('1') + " HEAD\0ofs-delta=1\n"s) + flush_pkt,
       "pkt-line 1: invalid capabilities: arguments not allowed (ofs-delta=1)", "ofs-delta=1"},
      {pkt(hex('1') + " HEAD\0agent=a agent=b"s) + flush_pkt,
       "pkt-line 1: invalid capabilities: multiple arguments not allowed (agent=a agent=b)", "agent=a agent=b"},
      {pkt(hex('1') + " HEAD\0ofs-delta agent=\n"s) + flush_pkt,
       "pkt-line 1: invalid capabilities: empty argument (ofs-delta agent=)", "ofs-delta agent="},
      {pkt("ERR access denied"), "pkt-line 1: cannot read hash, pkt-line too short (ERR access denied)",
       "ERR access denied"},
      {http_prefix + pkt("short\n"), "pkt-line 3: cannot read hash, pkt-line too short (short)", "short"},
      {pkt("# service=git-upload-pack\n") + pkt("short\n"), "pkt-line 2: cannot read hash, pkt-line too short (short)",
       "short"},
      {pkt(hex('a').substr(1) + "g HEAD\0"s),
       "pkt-line 1: invalid hash text: invalid hexadecimal digit U+0067 'g' (" + hex('a').substr(1) + "g HEAD\0)"s,
       hex('a').substr(1) + "g HEAD\0"s},
      {pkt("A" + hex('b').substr(2) + "\xc3 HEAD\0"s),
       "pkt-line 1: invalid hash text: invalid hexadecimal digit U+00C3 '\xc3\x83' (A" + hex('b').substr(2) +
           "\xc3 HEAD\0)"s,
       "A" + hex('b').substr(2) + "\xc3 HEAD\0"s},
      {pkt(zero_id + " capabilities^{}"), "pkt-line 1: too short zero-id ref ( capabilities^{})", " capabilities^{}"},
      {pkt(zero_id + " capabilities^{}X"), "pkt-line 1: malformed zero-id ref ( capabilities^{}X)",
       " capabilities^{}X"},
      {pkt(zero_id + " HEAD\0ofs-delta agent=x\n"s), "pkt-line 1: malformed zero-id ref ( HEAD\0ofs-delta agent=x)"s,
       " HEAD\0ofs-delta agent=x"s},
      {pkt(hex('1')), "pkt-line 1: line too short after hash", ""},
      {pkt(hex('1') + " H"), "pkt-line 1: line too short after hash ( H)", " H"},
      {pkt(hex('1') + "xHEAD\0"s), "pkt-line 1: no space after hash (xHEAD\0)"s, "xHEAD\0"s},
      {pkt(hex('1') + " HEAD ofs-delta\n"), "pkt-line 1: NULL not found (HEAD ofs-delta)", "HEAD ofs-delta"},
      // The stream ends before the closing flush-pkt.
      {first, "pkt-line 2: EOF (ofs-delta agent=x)", "ofs-delta agent=x"},
      {pkt(hex('1') + " HEAD\0"s), "pkt-line 2: EOF", ""},
      {http_prefix + first, "pkt-line 4: EOF (ofs-delta agent=x)", "ofs-delta agent=x"},
      {pkt("# service=git-upload-pack\n"), "pkt-line 2: EOF (# service=git-upload-pack)", "# service=git-upload-pack"},
      {http_prefix, "pkt-line 3: EOF", ""},
      {first + pkt(hex('2') + " refs/tags/v1^{}\n"), "pkt-line 3: EOF (" + hex('2') + " refs/tags/v1)",
       hex('2') + " refs/tags/v1"},
      // Reference lines.
      {first + pkt(hex('2') + "\n") + flush_pkt, "pkt-line 2: malformed ref data: no space was found (" + hex('2') + ")",
       hex('2')},
      {first + pkt(hex('2') + "^{}") + flush_pkt,
       "pkt-line 2: malformed ref data: no space was found (" + hex('2') + ")", hex('2')},
      {first + pkt(hex('2') + " refs/heads/a b\n") + flush_pkt,
       "pkt-line 2: malformed ref data: more than one space found (" + hex('2') + " refs/heads/a b)",
       hex('2') + " refs/heads/a b"},
      // Shallow lines.
      {first + pkt("shallow abc\n") + flush_pkt,
       "pkt-line 2: malformed shallow hash: wrong length, expected 40 bytes, read 3 bytes (abc)", "abc"},
      {first + pkt("shallow " + hex('5') + "0") + flush_pkt,
       "pkt-line 2: malformed shallow hash: wrong length, expected 40 bytes, read 41 bytes (" + hex('5') + "0)",
       hex('5') + "0"},
      {first + pkt(bad_shallow) + flush_pkt,
       "pkt-line 2: invalid hash text: invalid hexadecimal digit U+007A 'z' (" + bad_shallow.substr(8) + ")",
       bad_shallow.substr(8)},
      {first + pkt("shallow " + hex('5')) + pkt(hex('2') + " refs/heads/a\n") + flush_pkt,
       "pkt-line 3: malformed shallow prefix, found \"" + hex('2').substr(0, 8) + "\"... instead (" + hex('2') +
           " refs/heads/a)",
       hex('2') + " refs/heads/a"},
      {first + pkt("shallow " + hex('5')) + pkt("ab\n") + flush_pkt,
       "pkt-line 3: malformed shallow prefix, found \"ab\"... instead (ab)", "ab"},
      {first + pkt("shallow " + hex('5')), "pkt-line 3: EOF (" + hex('5') + ")", hex('5')},
  };
  for (const auto& c : cases) {
    memory_reader stream(c.input);
    std::string unconsumed;
    auto decoded = decode_advertised_references(stream, unconsumed);
    // A "^{}" suffix is stripped before a reference line is searched for its space. A reference
    // line after shallow lines is read as a bad shallow prefix.
    ASSERT_FALSE(decoded) << c.failure;
    EXPECT_EQ(decoded.error().message(), c.failure);
    EXPECT_EQ(unconsumed, c.unconsumed) << c.failure;
  }
}

TEST(AdvertisedReferences, RecognisableFailures) {
  const struct {
    std::string input;
    const error_identity& identity;
  } cases[] = {
      {"", errors::empty_advertisement_input},
      {flush_pkt, errors::empty_advertised_ref_message},
      {http_prefix + flush_pkt, errors::empty_advertised_ref_message},
      {pkt("\n"), errors::empty_advertised_ref_message},
  };
  for (const auto& c : cases) {
    memory_reader stream(c.input);
    auto decoded = decode_advertised_references(stream);
    ASSERT_FALSE(decoded) << c.input;
    // These failures are matched by identity, not only by text. Their message is the identity's
    // name.
    EXPECT_TRUE(decoded.error().is(c.identity)) << c.input;
    EXPECT_EQ(decoded.error().message(), c.identity.name);
  }
}

// The table's entries, in its order, as a map.
std::map<std::string, object_hash> as_map(const reference_table& table) {
  std::map<std::string, object_hash> out;
  for (const auto& [name, hash] : table) out.emplace(name, hash);
  // A size equal to the table's proves the table held no repeated name.
  EXPECT_EQ(out.size(), table.size());
  // Element-wise equality with the map proves the table is already in sorted name order.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), table.begin(), table.end(),
                         [](const auto& a, const auto& b) { return a.first == b.name && a.second == b.hash; }));
  return out;
}

TEST(AdvertisedReferences, Decoding) {
  // The "12abz…" reference decodes to the bytes 0x12 0xab before the first non-hex digit, with the
  // rest zero. "x" decodes to the all-zero hash, so lines after the first are read leniently.
  object_hash partly_hex;
  partly_hex.bytes[0] = 0x12;
  partly_hex.bytes[1] = 0xab;
  using refs = std::map<std::string, object_hash>;
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> prefix;
    std::optional<object_hash> head;
    const char* capabilities;
    refs references;
    refs peeled;
    std::vector<object_hash> shallows;
  } cases[] = {
      {"zero id", pkt(zero_id + " capabilities^{}\0multi_ack ofs-delta agent=git/2.39.5\n"s) + flush_pkt, {},
       std::nullopt, "multi_ack ofs-delta agent=git/2.39.5", {}, {}, {}},
      {"zero id, no capabilities", pkt(zero_id + " capabilities^{}\0"s) + flush_pkt, {}, std::nullopt, "", {}, {}, {}},
      {"everything",
       http_prefix + pkt(hex('1') + " HEAD\0symref=HEAD:refs/heads/main ofs-delta\n"s) +
           pkt(hex('2') + " refs/heads/main\n") + pkt(hex('3') + " refs/tags/v1\n") + pkt(hex('4') + " refs/tags/v1^{}\n") +
           pkt("shallow " + hex('5') + "\n") + pkt("shallow " + hex('6')) + flush_pkt,
       {"# service=git-upload-pack", ""},
       hash('1'),
       "symref=HEAD:refs/heads/main ofs-delta",
       {{"refs/heads/main", hash('2')}, {"refs/tags/v1", hash('3')}},
       {{"refs/tags/v1", hash('4')}},
       {hash('5'), hash('6')}},
      {"prefix without flush-pkt", pkt("# service=git-upload-pack\n") + pkt(hex('1') + " HEAD\0"s) + flush_pkt,
       {"# service=git-upload-pack"}, hash('1'), "", {}, {}, {}},
      {"first line names a branch, later lines name HEAD and hold non-hex",
       pkt(hex('a') + " refs/heads/main\0ofs-delta"s) + pkt("12abz" + hex('b').substr(5) + " refs/heads/odd") +
           pkt(hex('c') + " HEAD\n") + pkt("x refs/heads/short\n") + flush_pkt,
       {},
       std::nullopt,
       "ofs-delta",
       {{"refs/heads/main", hash('a')}, {"refs/heads/odd", partly_hex}, {"HEAD", hash('c')}, {"refs/heads/short", {}}},
       {},
       {}},
      {"upper-case hash digits", pkt(std::string(40, 'F') + " HEAD\0"s) + flush_pkt, {}, hash('f'), "", {}, {}, {}},
      // Out of order and a name twice: sorted, the later hash kept.
      {"unsorted, a name twice",
       pkt(hex('1') + " refs/heads/z\0"s) + pkt(hex('2') + " refs/heads/a\n") + pkt(hex('3') + " refs/heads/z\n") +
           pkt(hex('4') + " refs/heads/m\n") + pkt(hex('5') + " refs/heads/a\n") + flush_pkt,
       {},
       std::nullopt,
       "",
       {{"refs/heads/a", hash('5')}, {"refs/heads/m", hash('4')}, {"refs/heads/z", hash('3')}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The trailing "after" must still be unread once decoding stops at the closing flush-pkt.
    const std::string input = c.input + "after";
    memory_reader stream(input);
    auto decoded = decode_advertised_references(stream);
    ASSERT_TRUE(decoded) << decoded.error().message();
    // The prefix holds the service line, plus an empty string for the flush-pkt when one follows
    // it.
    EXPECT_EQ(decoded->prefix, c.prefix);
    // Only a first line naming "HEAD" sets head. A later "HEAD" line becomes an ordinary
    // reference.
    EXPECT_EQ(decoded->head, c.head);
    EXPECT_EQ(decoded->capabilities.text(), c.capabilities);
    EXPECT_EQ(as_map(decoded->references), c.references);
    EXPECT_EQ(as_map(decoded->peeled), c.peeled);
    EXPECT_EQ(decoded->shallows, c.shallows);
    EXPECT_EQ(testing::read_to_end(stream, 64).data, "after");  // nothing read past the closing flush-pkt
  }
}

// Beyond either of its bounds an advertisement fails, however well formed.
TEST(AdvertisedReferences, Limits) {
  // HEAD, references, peeled lines and shallow lines all count toward the limit of 3. In the first
  // case, HEAD, "a" and "b^{}" make exactly 3 and are accepted. Adding "c", or two shallow lines,
  // makes 4. In the last case only 3 entries appear, but the 200-byte name pushes the input past
  // 300 bytes.
  const advertisement_limits small{.references = 3, .bytes = 300};
  const std::string first = pkt(hex('1') + " HEAD\0ofs-delta\n"s);
  const std::string line = pkt(hex('2') + " refs/heads/a\n");
  const struct {
    std::string input;
    std::string failure;  // none: decoded
  } cases[] = {
      {first + line + pkt(hex('3') + " refs/heads/b^{}\n") + flush_pkt, ""},
      {first + line + pkt(hex('3') + " refs/heads/b\n") + pkt(hex('4') + " refs/heads/c\n") + flush_pkt,
       "reference advertisement too large: over 3 references"},
      {first + line + pkt("shallow " + hex('5')) + pkt("shallow " + hex('6')) + flush_pkt,
       "reference advertisement too large: over 3 references"},
      {http_prefix + first + pkt(hex('2') + " refs/heads/" + std::string(200, 'x') + "\n") + line + flush_pkt,
       "reference advertisement too large: over 300 bytes"},
  };
  for (const auto& c : cases) {
    memory_reader stream(c.input);
    auto decoded = decode_advertised_references(stream, small);
    // Success maps to the empty expected failure.
    EXPECT_EQ(decoded ? "" : decoded.error().message(), c.failure);
  }
}

// "<hash> <name>" lines as a map, split between plain and "^{}" names.
void read_ref_listing(const std::string& listing, std::map<std::string, object_hash>& references,
                      std::map<std::string, object_hash>& peeled) {
  // Reads "hash name" pairs from show-ref -d. A "^{}" line goes to peeled under the tag's own
  // name, as the decoder stores it.
  std::istringstream lines(listing);
  std::string hash_text, name;
  while (lines >> hash_text >> name) {
    if (name.ends_with("^{}")) {
      peeled[name.substr(0, name.size() - 3)] = hash_from_hex(hash_text);
    } else {
      references[name] = hash_from_hex(hash_text);
    }
  }
}

std::vector<object_hash> read_hash_lines(const std::string& text) {
  std::istringstream lines(text);
  std::vector<object_hash> hashes;
  // One hash per line; empty text gives no hashes.
  for (std::string line; std::getline(lines, line);) hashes.push_back(hash_from_hex(line));
  return hashes;
}

result<advertised_references> advertise(const std::string& repository) {
  // --advertise-refs writes the bare advertisement with no HTTP service line, so the prefix is
  // expected empty.
  const auto output = testing::run({"git", "upload-pack", "--advertise-refs", repository});
  EXPECT_EQ(output.exit_status, 0);
  memory_reader stream(output.output);
  return decode_advertised_references(stream);
}

TEST(AdvertisedReferences, RealAdvertisements) {
  testing::temp_dir dir;
  const std::string origin = dir / "origin";
  testing::git(dir.path(), {"init", "-q", origin});
  for (const char* file : {"a", "b", "c"}) {
    testing::write_file(origin + "/" + file, file);
    testing::git(origin, {"add", file});
    testing::git(origin, {"commit", "-q", "-m", file});
  }
  testing::git(origin, {"branch", "feature", "HEAD~1"});
  testing::git(origin, {"branch", "topic/x", "HEAD~2"});
  // The annotated tag yields a peeled "^{}" entry; the lightweight tag below yields none.
  testing::git(origin, {"tag", "-a", "-m", "release", "v1", "HEAD~1"});
  testing::git(origin, {"tag", "light"});
  const std::string shallow = dir / "shallow";
  testing::git(dir.path(), {"clone", "-q", "--depth", "1", "file://" + origin, shallow});
  const std::string empty = dir / "empty";
  testing::git(dir.path(), {"init", "-q", "--bare", empty});

  for (const std::string& repository : {origin, shallow}) {
    SCOPED_TRACE(repository);
    auto decoded = advertise(repository);
    ASSERT_TRUE(decoded) << decoded.error().message();
    std::map<std::string, object_hash> references, peeled;
    read_ref_listing(testing::git(repository, {"show-ref", "-d"}), references, peeled);
    EXPECT_EQ(as_map(decoded->references), references);
    EXPECT_EQ(as_map(decoded->peeled), peeled);
    EXPECT_EQ(decoded->head, hash_from_hex(testing::git(repository, {"rev-parse", "HEAD"})));
    EXPECT_TRUE(decoded->prefix.empty());
    const auto symref = decoded->capabilities.get("symref");
    // The expectation is that HEAD points at refs/heads/master, as this test's git init must name
    // it.
    EXPECT_EQ(std::vector<std::string>(symref.begin(), symref.end()), std::vector<std::string>{"HEAD:refs/heads/master"});
    EXPECT_TRUE(decoded->capabilities.has("side-band-64k"));
    EXPECT_EQ(decoded->capabilities.get("agent").size(), 1u);
    // Only the clone has a shallow file; origin is expected to advertise no shallow lines.
    const std::string shallow_list = repository == shallow ? testing::read_file(shallow + "/.git/shallow") : "";
    EXPECT_EQ(decoded->shallows, read_hash_lines(shallow_list));
  }
  // Ensures the shallow comparison above was not between two empty lists.
  EXPECT_FALSE(read_hash_lines(testing::read_file(shallow + "/.git/shallow")).empty());

  // A repository without references advertises a lone flush-pkt.
  auto decoded = advertise(empty);
  ASSERT_FALSE(decoded);
  // The lone flush-pkt gives the empty-message identity, not the one for empty input.
  EXPECT_TRUE(decoded.error().is(errors::empty_advertised_ref_message));
}

}  // namespace
}  // namespace pull
