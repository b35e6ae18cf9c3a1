// What the check of a commit's tree listing refuses before anything is
// written from it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pull/tree_paths.hpp"

namespace pull {
namespace {

struct listing_case {
  const char* name;
  std::string directory;
  std::vector<tree_entry> entries;
  std::string failure;  // empty: accepted
};

void PrintTo(const listing_case& c, std::ostream* out) { *out << c.name; }

const std::string root = "/work/copy";

tree_entry entry(std::uint32_t mode, std::string name) { return tree_entry{mode, std::move(name), {}}; }

class TreeListing : public ::testing::TestWithParam<listing_case> {};

TEST_P(TreeListing, IsAcceptedOrRefusedWithItsText) {
  const listing_case& c = GetParam();
  const status checked = check_tree_listing(root, c.directory, c.entries);
  if (c.failure.empty()) {
    EXPECT_TRUE(checked) << checked.error().message();
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), c.failure);
  }
}

// The longest name that fits below the root and "d/" on this system.
std::string longest_fitting_name() {
  return std::string(std::min<std::size_t>(platform::max_name_length,
                                           platform::max_path_length - root.size() - 3),
                     'n');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeListing,
    ::testing::Values(
        listing_case{"EveryKnownMode", "",
                     {entry(040000, "d"), entry(0100644, "f"), entry(0100664, "g"), entry(0100755, "x"),
                      entry(0120000, "l"), entry(0160000, "s")},
                     ""},
        listing_case{"UnsafeName", "dir", {entry(0100644, "..")}, "invalid path \"dir/..\" in commit tree"},
        listing_case{"UnknownFileMode", "", {entry(0100777, "tool")}, "malformed mode (0100777)"},
        listing_case{"UnknownLinkMode", "", {entry(0120755, "l")}, "malformed mode (0120755)"},
        listing_case{"LinkAndDirectoryOfOneName", "top", {entry(0120000, "d"), entry(0100644, "d.txt"), entry(040000, "d")},
                     "duplicate path \"top/d\" in commit tree"},
        listing_case{"NameLongerThanTheSystemTakes", "", {entry(0100644, std::string(platform::max_name_length + 1, 'n'))},
                     "path \"" + std::string(platform::max_name_length + 1, 'n') + "\" in commit tree is too long"},
        listing_case{"LongestNameThatFits", "d", {entry(0100644, longest_fitting_name())}, ""},
        listing_case{"PathLongerThanTheSystemTakes", std::string(platform::max_path_length - root.size() - 2, 'p'),
                     {entry(0100644, "f")},
                     "path \"" + std::string(platform::max_path_length - root.size() - 2, 'p') +
                         "/f\" in commit tree is too long"}),
    [](const ::testing::TestParamInfo<listing_case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pull
