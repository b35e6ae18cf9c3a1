// The compact list of changes against the changes it was given.
#include "pull/change_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pull {

// Compares all four fields. It is declared in namespace `pull`, so `ASSERT_EQ` and `std::equal`
// find it through argument-dependent lookup.
bool operator==(const change& a, const change& b) {
  return a.path == b.path && a.kind == b.kind && a.from == b.from && a.to == b.to;
}

namespace {

// Puts the low byte of `n` in the hash's first byte and the next byte in its last, so neighbouring
// entries differ. For example, n = 300 gives bytes[0] = 44 and bytes[19] = 1.
change_entry entry_of(int n, std::uint32_t mode) {
  change_entry e;
  e.hash.bytes[0] = static_cast<std::uint8_t>(n);
  e.hash.bytes[19] = static_cast<std::uint8_t>(n >> 8);
  e.mode = mode;
  return e;
}

// Changes of every kind, with paths short, long, empty and longer than the
// blocks the paths are kept in.
std::vector<change> sample_changes() {
  std::vector<change> changes;
  // Kinds cycle with i % 3 and the padding length with i % 40. The two extra changes (a
  // 70000-character path and an empty path) bring the total to 20002.
  for (int i = 0; i < 20000; ++i) {
    std::string path = "dir" + std::to_string(i % 13) + "/" + std::string(static_cast<std::size_t>(i % 40), 'x') +
                       std::to_string(i);
    switch (i % 3) {
      case 0: changes.push_back(change{path, change_kind::added, std::nullopt, entry_of(i, 0100644)}); break;
      case 1: changes.push_back(change{path, change_kind::removed, entry_of(i, 0120000), std::nullopt}); break;
      default: changes.push_back(change{path, change_kind::modified, entry_of(i, 0100755), entry_of(i + 1, 0160000)});
    }
    if (i == 7000) changes.push_back(change{std::string(70000, 'y'), change_kind::added, std::nullopt, entry_of(1, 0)});
    if (i == 9000) changes.push_back(change{"", change_kind::removed, entry_of(2, 0100644), std::nullopt});
  }
  return changes;
}

TEST(ChangeListTest, GivesBackEveryChangeInOrder) {
  const std::vector<change> changes = sample_changes();
  const change_list list(changes);
  ASSERT_EQ(list.size(), changes.size());
  std::size_t i = 0;
  for (const change& c : list) {
    ASSERT_EQ(c, changes[i]) << i;
    EXPECT_EQ(list.path(i), changes[i].path);
    EXPECT_EQ(list.kind(i), changes[i].kind);
    ++i;
  }
  EXPECT_EQ(i, changes.size());
  const change_list copy = list;
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), changes.begin(), changes.end()));
}

// Each step checks both ends: the front must be the next original change, and the back must stay
// the original last.
TEST(ChangeListTest, DroppingTheFirstLeavesTheRestIntact) {
  const std::vector<change> changes = sample_changes();
  change_list list(changes);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ASSERT_EQ(list.size(), changes.size() - i);
    ASSERT_EQ(list[0], changes[i]) << i;
    ASSERT_EQ(list[list.size() - 1], changes.back()) << i;
    list.drop_first();
  }
  EXPECT_TRUE(list.empty());
  // A list emptied takes changes again.
  list.push_back(changes[5]);
  EXPECT_EQ(list[0], changes[5]);
}

}  // namespace
}  // namespace pull
