// The tree cache: listings read once, found by name, and dropped least
// recently used first beyond the memory bound.
#include "repository/object_cache.hpp"

#include <gtest/gtest.h>

#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::temp_dir;
using testing::write_file;
using testing::trim;

class ObjectCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    git(dir.path(), {"init", "-q", "wc"});
    // In a tree "dir.x" comes before "dir" ("dir/" as git sorts it); by
    // bytes "dir" comes first.
    for (const char* name : {"a", "dir/b", "dir/sub/c", "dir.x", "dir0", "z"}) write_file(wc + "/" + name, name);
    git(wc, {"add", "."});
    git(wc, {"commit", "-q", "-m", "one"});
  }

  object_hash rev(const std::string& name) { return testing::hash_of(trim(git(wc, {"rev-parse", name}))); }

  temp_dir dir;
  std::string wc = dir / "wc";
  object_store objects{rooted_file_space(wc + "/.git")};
};

TEST_F(ObjectCacheTest, ListingsKeepStoredOrderAndFindEveryName) {
  object_cache cache;
  auto root = cache.tree(objects, rev("HEAD^{tree}"));
  ASSERT_TRUE(root) << root.error().message();
  std::vector<std::string> names;
  for (const tree_entry& e : (*root)->entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "dir.x", "dir", "dir0", "z"}));
  for (const std::string& name : names) {
    const tree_entry* found = (*root)->find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, name);
    EXPECT_EQ(found->hash, rev("HEAD:" + name)) << name;
  }
  for (const char* missing : {"", "b", "dir/b", "dir.", "zz", "0"}) EXPECT_EQ((*root)->find(missing), nullptr) << missing;
}

TEST_F(ObjectCacheTest, ATreeIsReadOnceAndMissingOnesAreNoDirectory) {
  object_cache cache;
  auto first = cache.tree(objects, rev("HEAD:dir"));
  auto second = cache.tree(objects, rev("HEAD:dir"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  for (const object_hash& h : {rev("HEAD:a"), rev("HEAD"), testing::hash_of("0123456789abcdef0123456789abcdef01234567")}) {
    auto none = cache.tree(objects, h);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "directory not found");
  }
}

TEST_F(ObjectCacheTest, TheBoundDropsTheLeastRecentlyUsed) {
  const object_hash root = rev("HEAD^{tree}"), dir_tree = rev("HEAD:dir"), sub = rev("HEAD:dir/sub");
  std::size_t root_size = 0, dir_size = 0;
  {
    object_cache measure;
    root_size = (*measure.tree(objects, root))->footprint();
    dir_size = (*measure.tree(objects, dir_tree))->footprint();
  }
  // Room for the root and the directory, not for a third listing.
  object_cache cache(root_size + dir_size);
  auto kept_root = cache.tree(objects, root);
  auto kept_dir = cache.tree(objects, dir_tree);
  ASSERT_TRUE(kept_root && kept_dir);
  EXPECT_EQ(cache.size(), root_size + dir_size);
  // The root is used again, so the directory is the one dropped for "sub".
  ASSERT_TRUE(cache.tree(objects, root));
  ASSERT_TRUE(cache.tree(objects, sub));
  EXPECT_LE(cache.size(), root_size + dir_size);
  EXPECT_EQ(cache.tree(objects, root)->get(), kept_root->get());
  auto read_again = cache.tree(objects, dir_tree);
  ASSERT_TRUE(read_again);
  EXPECT_NE(read_again->get(), kept_dir->get());
  // A dropped listing stays whole for whoever holds it.
  EXPECT_EQ((*kept_dir)->find("b")->hash, rev("HEAD:dir/b"));
  EXPECT_LE(cache.size(), root_size + dir_size);

  // A listing bigger than the bound is read but not kept.
  object_cache tiny(1);
  auto once = tiny.tree(objects, root);
  ASSERT_TRUE(once);
  EXPECT_EQ((*once)->entries().size(), 5u);
  EXPECT_EQ(tiny.size(), 0u);
}

}  // namespace
}  // namespace pull
