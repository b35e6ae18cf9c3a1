// The record of links takes a tree's links straight from its content: it
// must take the same entries as decode_tree, and refuse the same trees.
#include "repository/object_links.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "repository/tree.hpp"

namespace pull {
namespace {

// Raw hash bytes as a tree entry holds them: object_hash::size copies of one byte, so each entry's
// target can be told apart by its fill byte.
std::string hash_bytes(char fill) { return std::string(object_hash::size, fill); }

// Each case goes both to object_links::add and to decode_tree, and the two must agree on whether
// the tree is usable and, when it is, on every link.
TEST(ObjectLinksTest, TakesATreesLinksAsDecodingItDoes) {
  const std::string file = "100644 a file" + std::string(1, '\0') + hash_bytes('\x01');
  const std::string directory = "40000 dir" + std::string(1, '\0') + hash_bytes('\x02');
  const std::string submodule = "160000 sub" + std::string(1, '\0') + hash_bytes('\x03');
  // An entry with an empty name, placed among well-formed entries so that both readers must treat
  // it the same way.
  const std::string no_name = "100755 " + std::string(1, '\0') + hash_bytes('\x04');
  struct tree_case {
    std::string name;
    std::string content;
  };
  // The two mode cases "77777777777" and "37777777777" sit on either side of the range the readers
  // accept, so a difference in how they check overflow shows up here.
  const tree_case cases[] = {
      {"empty", ""},
      {"entries of every kind", file + directory + submodule + no_name},
      {"a name with a blank", "100644 a b" + std::string(1, '\0') + hash_bytes('\x05')},
      {"no blank", "100644"},
      {"empty mode", " name" + std::string(1, '\0') + hash_bytes('\x06')},
      {"mode not octal", "100844 name" + std::string(1, '\0') + hash_bytes('\x06')},
      {"mode out of range", "77777777777 name" + std::string(1, '\0') + hash_bytes('\x06')},
      {"the largest mode", "37777777777 name" + std::string(1, '\0') + hash_bytes('\x06')},
      {"name without its end", file + "100644 name"},
      {"hash cut short", file + "100644 name" + std::string(1, '\0') + hash_bytes('\x07').substr(1)},
      {"a blank only after the name's end", std::string("100644") + '\0' + " x" + hash_bytes('\x08')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    object_links links;
    // The tree's own hash is the zero hash; type_of is later asked about that hash, so add records
    // the added object's type under it.
    links.add(object_type::tree, object_hash{}, c.content);
    // finish comes before usable and links are read.
    links.finish();
    const auto decoded = decode_tree(c.content);
    ASSERT_EQ(links.usable(), decoded.has_value());
    if (!decoded) continue;
    std::vector<std::pair<object_hash, wanted_type>> expected;
    for (const tree_entry& e : *decoded) {
      // Submodule entries give no link; directories want a tree and every other mode a blob.
      if (e.mode == git_mode::submodule) continue;
      expected.emplace_back(e.hash, e.mode == git_mode::directory ? wanted_type::tree : wanted_type::blob);
    }
    // The expected pairs are sorted before comparing, so links() must come out ordered by target
    // and then by wanted type.
    std::sort(expected.begin(), expected.end());
    std::vector<std::pair<object_hash, wanted_type>> got;
    for (const auto& l : links.links()) got.emplace_back(l.target, l.wanted);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(links.type_of(object_hash{}), object_type::tree);
  }
}

// A tag links to the object its first line names, whatever the hash: the
// zero hash names no object, and a pack that leaves it out is incomplete.
TEST(ObjectLinksTest, ATagLinksToTheObjectItNames) {
  for (const std::string& target :
       {std::string(40, '0'), std::string(40, 'f'), std::string("0123456789abcdef0123456789abcdef01234567")}) {
    SCOPED_TRACE(target);
    object_links links;
    // The tag's own hash comes from hash_object over its target text, while its link comes only
    // from the "object" line; the "type commit" line does not narrow the link, which stays
    // wanted_type::any.
    links.add(object_type::tag, hash_object(object_type::tag, target), "object " + target + "\ntype commit\ntag v\n");
    links.finish();
    ASSERT_TRUE(links.usable());
    ASSERT_EQ(links.links().size(), 1u);
    EXPECT_EQ(links.links()[0].target.hex(), target);
    EXPECT_EQ(links.links()[0].wanted, wanted_type::any);
  }
}

}  // namespace
}  // namespace pull
