// Refspec validation, matching and destinations.
#include "repository/refspec.hpp"

#include <gtest/gtest.h>

namespace pull {
namespace {

TEST(Refspec, Validation) {
  const struct {
    const char* refspec;
    const char* failure;  // nullptr: valid
  } cases[] = {
      {"+refs/heads/*:refs/remotes/origin/*", nullptr},
      {"refs/heads/main:refs/remotes/origin/main", nullptr},
      {":refs/x", nullptr},
      {"+:x", nullptr},
      {"a b:c d", nullptr},
      {"refs/heads/main", "malformed refspec, separators are wrong"},
      {"a:b:c", "malformed refspec, separators are wrong"},
      {"refs/heads/main:", "malformed refspec, separators are wrong"},
      {"", "malformed refspec, separators are wrong"},
      {"refs/heads/*:refs/x", "malformed refspec, mismatched number of wildcards"},
      {"refs/x:refs/*", "malformed refspec, mismatched number of wildcards"},
      {"refs/*/*:refs/*/*", "malformed refspec, mismatched number of wildcards"},
      {"+*:refs/*", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_refspec(c.refspec);
    if (c.failure == nullptr) {
      EXPECT_TRUE(r) << c.refspec;
    } else {
      // ASSERT_FALSE ends the test before error() could be read from a successful result.
      ASSERT_FALSE(r) << c.refspec;
      EXPECT_EQ(r.error().message(), c.failure) << c.refspec;
    }
  }
}

TEST(Refspec, MatchesAndDestinations) {
  const std::string origin = default_refspec("origin");
  EXPECT_EQ(origin, "+refs/heads/*:refs/remotes/origin/*");
  EXPECT_TRUE(refspec_is_forced(origin));
  EXPECT_EQ(refspec_source(origin), "refs/heads/*");
  const struct {
    std::string refspec;
    const char* name;
    const char* destination;  // nullptr: no match
  } cases[] = {
      {origin, "refs/heads/main", "refs/remotes/origin/main"},
      {origin, "refs/heads/feature/x", "refs/remotes/origin/feature/x"},
      {origin, "refs/heads/", "refs/remotes/origin/"},
      {origin, "HEAD", nullptr},
      {origin, "refs/tags/v1", nullptr},
      {"refs/heads/main:refs/remotes/o/main", "refs/heads/main", "refs/remotes/o/main"},
      {"refs/heads/main:refs/remotes/o/main", "refs/heads/mainline", nullptr},
      {"refs/heads/*-dev:refs/dev/*/work", "refs/heads/alice-dev", "refs/dev/alice/work"},
      {"refs/heads/*-dev:refs/dev/*/work", "refs/heads/alice", nullptr},
      {"refs/heads/*-dev:refs/dev/*/work", "refs/heads/-dev", "refs/dev//work"},
      {"ab*ba:x/*", "aba", nullptr},  // prefix and suffix would overlap
      {"ab*ba:x/*", "abba", "x/"},
      {"*:*", "anything/at/all", "anything/at/all"},
      {":refs/x", "", "refs/x"},
  };
  for (const auto& c : cases) {
    // Every table entry must validate first, so a failure here points at the table itself, not at
    // the matching code.
    ASSERT_TRUE(validate_refspec(c.refspec)) << c.refspec;
    EXPECT_EQ(refspec_matches(c.refspec, c.name), c.destination != nullptr) << c.refspec << " " << c.name;
    if (c.destination != nullptr) {
      EXPECT_EQ(refspec_destination(c.refspec, c.name), c.destination) << c.refspec;
    }
  }
  EXPECT_FALSE(refspec_is_forced("refs/heads/main:refs/x"));
}

// The source counts as an exact hash only when it is exactly 40 hex digits of either case, with or
// without the leading "+". The cases with 39 digits, 41 digits, and 40 characters ending in "g"
// all fail.
TEST(Refspec, ExactHashSources) {
  const std::string hex40 = "0123456789abcdefABCDEF0123456789abcdef01";
  EXPECT_TRUE(is_exact_hash_refspec(hex40 + ":refs/x"));
  EXPECT_TRUE(is_exact_hash_refspec("+" + hex40 + ":refs/x"));
  EXPECT_FALSE(is_exact_hash_refspec(hex40.substr(1) + ":refs/x"));
  EXPECT_FALSE(is_exact_hash_refspec(hex40 + "0:refs/x"));
  EXPECT_FALSE(is_exact_hash_refspec(hex40.substr(1) + "g:refs/x"));
}

}  // namespace
}  // namespace pull
