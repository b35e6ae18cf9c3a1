// Capability lists: decoding with the value rules, text form, editing.
#include "remote/capability_list.hpp"

#include <gtest/gtest.h>

namespace pull {
namespace {

TEST(CapabilityList, Decoding) {
  const struct {
    std::string text;
    const char* result;  // the text form, or the failure
    bool fails;
  } cases[] = {
      {"", "", false},
      {" \t\n", "", false},
      {"multi_ack thin-pack side-band side-band-64k ofs-delta shallow no-progress include-tag",
       "multi_ack thin-pack side-band side-band-64k ofs-delta shallow no-progress include-tag", false},
      {"  ofs-delta agent=git/2.39.5\n", "ofs-delta agent=git/2.39.5", false},
      {"symref=HEAD:refs/heads/main symref=refs/x:refs/y", "symref=HEAD:refs/heads/main symref=refs/x:refs/y", false},
      {"symref=a:b ofs-delta symref=c:d", "symref=a:b symref=c:d ofs-delta", false},
      {"object-format=sha1 push-cert=nonce", "object-format=sha1 push-cert=nonce", false},
      {"agent=a=b=c", "agent=a=b=c", false},
      {"custom=1 custom=2 custom", "custom=1 custom=2", false},
      {"custom custom=1 plain plain", "custom=1 plain", false},
      {"ofs-delta ofs-delta", "ofs-delta", false},
      {"a  b", "a  b", false},
      {"agent", "arguments required", true},
      {"push-cert", "arguments required", true},
      {"object-format", "arguments required", true},
      {"symref", "arguments required", true},
      {"symref=a:b symref", "arguments required", true},
      {"ofs-delta=1", "arguments not allowed", true},
      {"side-band=", "arguments not allowed", true},
      {"filter=blob:none", "arguments not allowed", true},
      {"agent=a agent=b", "multiple arguments not allowed", true},
      {"agent=a agent=a", "multiple arguments not allowed", true},
      {"object-format=sha1 object-format=sha256", "multiple arguments not allowed", true},
      {"agent=", "empty argument", true},
      {"custom=", "empty argument", true},
      {"symref=", "empty argument", true},
  };
  for (const auto& c : cases) {
    auto list = decode_capability_list(c.text);
    if (c.fails) {
      ASSERT_FALSE(list) << c.text;
      EXPECT_EQ(list.error().message(), c.result) << c.text;
    } else {
      ASSERT_TRUE(list) << c.text << ": " << list.error().message();
      EXPECT_EQ(list->text(), c.result) << c.text;
    }
  }
}

TEST(CapabilityList, Values) {
  auto list = decode_capability_list("ofs-delta agent=git/2.39.5 symref=HEAD:refs/heads/main symref=x:y");
  ASSERT_TRUE(list);
  const struct {
    const char* name;
    bool present;
    std::vector<std::string> values;
  } cases[] = {
      {"ofs-delta", true, {}},
      {"agent", true, {"git/2.39.5"}},
      {"symref", true, {"HEAD:refs/heads/main", "x:y"}},
      {"thin-pack", false, {}},
      {"Agent", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list->has(c.name), c.present) << c.name;
    const auto values = list->get(c.name);
    EXPECT_EQ(std::vector<std::string>(values.begin(), values.end()), c.values) << c.name;
  }
}

TEST(CapabilityList, Editing) {
  capability_list list;
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(list.add("side-band-64k"));
  ASSERT_TRUE(list.add("agent", "pull/1.0"));
  ASSERT_TRUE(list.add("no-progress"));
  EXPECT_EQ(list.text(), "side-band-64k agent=pull/1.0 no-progress");
  EXPECT_EQ(list.add("agent", "other").error().message(), "multiple arguments not allowed");
  EXPECT_EQ(list.add("symref").error().message(), "arguments required");
  EXPECT_EQ(list.text(), "side-band-64k agent=pull/1.0 no-progress");
  list.remove("agent");
  list.remove("absent");
  EXPECT_EQ(list.text(), "side-band-64k no-progress");
  ASSERT_TRUE(list.add("agent", "pull/2.0"));
  EXPECT_EQ(list.text(), "side-band-64k no-progress agent=pull/2.0");
  EXPECT_FALSE(list.empty());
}

TEST(CapabilityList, UnsupportedCapabilitiesAreRemoved) {
  const struct {
    const char* text;
    const char* kept;
  } cases[] = {
      {"multi_ack thin-pack side-band multi_ack_detailed ofs-delta agent=x", "side-band ofs-delta agent=x"},
      {"multi_ack_detailed", ""},
      {"no-done shallow", "no-done shallow"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto list = decode_capability_list(c.text);
    ASSERT_TRUE(list) << c.text;
    remove_unsupported_capabilities(*list);
    EXPECT_EQ(list->text(), c.kept) << c.text;
  }
}

}  // namespace
}  // namespace pull
