// Trees and changes meeting a file system that ignores letter case: names
// of one tree equal but for case, and the order of a working-tree step.
#include "pull/letter_case.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repository/disk_state.hpp"
#include "repository/repository.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::temp_dir;
using testing::trim;

// A tree made by `git mktree` from "<mode> <type> <hash>\t<name>" lines.
std::string make_tree(const std::string& repo, const std::string& listing) {
  testing::write_file(repo + "/../listing", listing);
  return trim(testing::run({"sh", "-c", "git mktree < ../listing"}, repo).output);
}

TEST(LetterCaseClashes, Table) {
  temp_dir dir;
  const std::string repo = dir / "repo";
  git(dir.path(), {"init", "-q", repo});
  testing::write_file(repo + "/blob", "x\n");
  const std::string blob = trim(git(repo, {"hash-object", "-w", "blob"}));
  const auto leaf = [&](const std::string& name) { return "100644 blob " + blob + "\t" + name + "\n"; };
  const auto sub = [&](const std::string& name, const std::string& tree) { return "040000 tree " + tree + "\t" + name + "\n"; };
  const std::string inner = make_tree(repo, leaf("a") + leaf("b"));
  const std::string clashing = make_tree(repo, leaf("README") + leaf("readme"));
  const struct {
    std::string listing;
    std::string failure;  // empty: no clash
  } cases[] = {
      {leaf("a.txt") + leaf("b.txt") + sub("dir", inner), ""},
      {leaf("Foo.txt") + leaf("foo.txt"), "paths \"Foo.txt\" and \"foo.txt\" differ only in letter case"},
      // A file and a directory of one name ignoring case.
      {leaf("Docs") + sub("docs", inner), "paths \"Docs\" and \"docs\" differ only in letter case"},
      {leaf("a") + sub("dir", clashing), "paths \"dir/README\" and \"dir/readme\" differ only in letter case"},
      // Beyond ASCII: simple case folding.
      {leaf("\xC3\x84rger") + leaf("\xC3\xA4rger"), "paths \"\xC3\x84rger\" and \"\xC3\xA4rger\" differ only in letter case"},
      // Names that only look alike stay apart.
      {leaf("a.txt") + leaf("a.txt.") + leaf("a_txt"), ""},
  };
  auto opened = open_repository(repo, {});
  ASSERT_TRUE(opened) << opened.error().message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    const std::string root = make_tree(repo, c.listing);
    ASSERT_FALSE(root.empty());
    const status checked = check_letter_case_clashes(opened->objects(), testing::hash_of(root));
    if (c.failure.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.failure);
    }
  }
}

TEST(PutRemovalsFirst, KeepsTheOrderWithinRemovalsAndTheRest) {
  const auto at = [](std::string path, change_kind kind) { return change{std::move(path), kind, {}, {}}; };
  std::vector<change> changes{at("Foo.txt", change_kind::added), at("a", change_kind::modified),
                              at("dir/x", change_kind::removed), at("foo.txt", change_kind::removed),
                              at("z", change_kind::added)};
  put_removals_first(changes);
  std::vector<std::string> order;
  for (const change& c : changes) order.push_back(c.path);
  EXPECT_EQ(order, (std::vector<std::string>{"dir/x", "foo.txt", "Foo.txt", "a", "z"}));
}

}  // namespace
}  // namespace pull
