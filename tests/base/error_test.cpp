// Error values: texts, identities and wrapping.
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace pull {
namespace {

TEST(Error, IdentityGivesTheTextAndIsRecognised) {
  const error e(errors::object_not_found);
  EXPECT_EQ(e.message(), "object not found");
  EXPECT_TRUE(e.is(errors::object_not_found));
  EXPECT_FALSE(e.is(errors::reference_not_found));
}

TEST(Error, IdentityIsByAddressNotByText) {
  // This identity has the same text as object_not_found but is a different object, so is() tells
  // them apart by address alone.
  const error_identity look_alike{"object not found"};
  EXPECT_FALSE(error("object not found").is(errors::object_not_found));
  EXPECT_FALSE(error(errors::object_not_found).is(look_alike));
  // A text of its own keeps the identity it was given.
  const error e("open /r/HEAD: No such file or directory", errors::not_exist);
  EXPECT_EQ(e.message(), "open /r/HEAD: No such file or directory");
  EXPECT_TRUE(e.is(errors::not_exist));
}

TEST(Error, WrapPrefixesAndKeepsTheInnerErrorReachable) {
  const error inner(errors::max_recursion_level);
  const error once = error::wrap("resolve HEAD", inner);
  EXPECT_EQ(once.message(), "resolve HEAD: max. recursion level reached");
  EXPECT_TRUE(once.is(errors::max_recursion_level));
  // The wrapper has no identity of its own; is() still finds max_recursion_level by following
  // cause().
  EXPECT_EQ(once.identity(), nullptr);
  ASSERT_NE(once.cause(), nullptr);
  EXPECT_EQ(once.cause()->message(), "max. recursion level reached");

  const error twice = error::wrap("pull", once);
  EXPECT_EQ(twice.message(), "pull: resolve HEAD: max. recursion level reached");
  // is() looks down the whole chain of causes, which is two levels deep here.
  EXPECT_TRUE(twice.is(errors::max_recursion_level));
  EXPECT_FALSE(twice.is(errors::object_not_found));
  // An error made from text alone carries no identity, so wrapping it still matches none.
  EXPECT_FALSE(error::wrap("x", error("plain")).is(errors::not_exist));
  // Wrapping leaves the wrapped value as it was.
  EXPECT_EQ(inner.message(), "max. recursion level reached");
  EXPECT_EQ(inner.cause(), nullptr);
}

// Fails with invalid_object_type for any character that is not a digit, which gives the tests a
// known identity to look for.
result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(errors::invalid_object_type);
  return c - '0';
}

// TRY_ASSIGN returns at the first failing call, so ('3', 'x') stops at y and never reaches the
// addition.
result<int> sum_of_digits(char a, char b) {
  TRY_ASSIGN(const int x, parse_digit(a));
  TRY_ASSIGN(const int y, parse_digit(b));
  return x + y;
}

// TRY passes a failure on and discards the value of a success.
status check_digit(char c) {
  TRY(parse_digit(c));
  return {};
}

TEST(Error, TryMacrosPassTheFirstFailureOn) {
  EXPECT_EQ(sum_of_digits('3', '4').value(), 7);
  const auto bad = sum_of_digits('3', 'x');
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(errors::invalid_object_type));
  EXPECT_TRUE(check_digit('1'));
  // A failure made from an identity takes that identity's text as its message.
  EXPECT_EQ(check_digit('-').error().message(), "invalid object type");
}

}  // namespace
}  // namespace pull
