#include "repository/ancestry.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/disk_state.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::hash_of;
using testing::temp_dir;

// A history made by git, its commits known by their messages:
//
//   R - A - B - M      master, M merging side into B
//    \         /
//     S1 - S2          side
//   U                  an unrelated root
class history {
 public:
  history() : wc_(outer_ / "wc") {
    git(outer_.path(), {"init", "-q", "wc"});
    make("R");
    make("A");
    make("B");
    git(wc_, {"checkout", "-q", "-b", "side", named("R")});
    make("S1");
    make("S2");
    git(wc_, {"checkout", "-q", "master"});
    git(wc_, {"merge", "-q", "--no-ff", "-m", "M", "side"});
    commits_["M"] = head();
    git(wc_, {"checkout", "-q", "--orphan", "other"});
    make("U");
  }

  const std::string& named(const std::string& name) const { return commits_.at(name); }

  // Removes the loose object file of a commit.
  void remove(const std::string& name) const {
    const std::string& hex = named(name);
    ASSERT_TRUE(std::filesystem::remove(wc_ + "/.git/objects/" + hex.substr(0, 2) + "/" + hex.substr(2)));
  }

  // "true", "false", or the failure's text when it is "object not found"
  // by identity.
  std::string fast_forward(const std::string& old_name, const std::string& new_name) const {
    object_store objects(rooted_file_space(wc_ + "/.git"));
    const auto r = is_fast_forward(objects, hash_of(named(old_name)), hash_of(named(new_name)));
    if (r) return *r ? "true" : "false";
    return r.error().is(errors::object_not_found) ? r.error().message() : "other failure: " + r.error().message();
  }

 private:
  std::string head() const { return git(wc_, {"rev-parse", "HEAD"}).substr(0, 40); }

  void make(const std::string& name) {
    git(wc_, {"commit", "-q", "--allow-empty", "-m", name});
    commits_[name] = head();
  }

  temp_dir outer_;
  std::string wc_;
  std::map<std::string, std::string> commits_;
};

struct walk_case {
  std::string old_name;
  std::string new_name;
  std::string outcome;
};

TEST(IsFastForwardTest, CompleteHistory) {
  const history h;
  const walk_case cases[] = {
      {"M", "M", "true"},  {"R", "B", "true"},  {"B", "R", "false"},  {"A", "B", "true"},   {"S1", "M", "true"},
      {"S2", "M", "true"}, {"R", "M", "true"},  {"M", "S2", "false"}, {"B", "S2", "false"}, {"S2", "B", "false"},
      {"U", "M", "false"}, {"M", "U", "false"}, {"R", "U", "false"},  {"U", "U", "true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.fast_forward(c.old_name, c.new_name), c.outcome) << c.old_name << " " << c.new_name;
  }
}

// The walk reads a commit only when it reaches it, first-parent line first:
// a missing commit fails the walk when it is reached before `old`, even though
// `old` lies on another line.
TEST(IsFastForwardTest, MissingCommits) {
  struct missing_case {
    std::string removed;
    std::vector<walk_case> walks;
  };
  const missing_case cases[] = {
      {"A",
       {{"S2", "M", "object not found"},
        {"S1", "M", "object not found"},
        {"U", "M", "object not found"},
        {"B", "M", "true"},
        {"M", "M", "true"},
        {"S1", "S2", "true"}}},
      {"S1", {{"A", "M", "true"}, {"R", "M", "true"}, {"S2", "M", "true"}, {"U", "M", "object not found"}}},
      {"M", {{"M", "M", "object not found"}, {"R", "M", "object not found"}, {"R", "B", "true"}}},
  };
  for (const auto& c : cases) {
    const history h;
    h.remove(c.removed);
    for (const auto& w : c.walks) {
      EXPECT_EQ(h.fast_forward(w.old_name, w.new_name), w.outcome)
          << c.removed << " removed: " << w.old_name << " " << w.new_name;
    }
  }
}

}  // namespace
}  // namespace pull
