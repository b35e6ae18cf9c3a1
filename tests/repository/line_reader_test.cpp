#include "repository/line_reader.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/disk_state.hpp"
#include "repository/reference_store.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::temp_dir;
using testing::write_file;

constexpr std::string_view hash_a = "1111111111111111111111111111111111111111";
constexpr std::string_view hash_b = "2222222222222222222222222222222222222222";

// All lines of a file, or the failure text that ended the read.
struct read_outcome {
  std::vector<std::string> lines;
  std::optional<std::string> failure;
};

read_outcome read_lines(const std::string& path) {
  const std::string bytes = testing::read_file(path);
  line_reader reader(bytes, path);
  read_outcome out;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      out.failure = line.error().message();
      return out;
    }
    if (!*line) return out;
    out.lines.push_back(**line);
  }
}

TEST(LineReaderTest, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  struct line_case {
    std::string content;
    std::vector<std::string> lines;
  };
  const line_case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\r", {"a", "b"}},
      {"\r", {""}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\n\nx", {"", "", "x"}},
  };
  temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.content));
    write_file(dir / "lines", c.content);
    auto got = read_lines(dir / "lines");
    EXPECT_EQ(got.failure, std::nullopt);
    EXPECT_EQ(got.lines, c.lines);
  }
}

struct length_case {
  std::size_t text;     // bytes of the line before its end
  std::string_view end;  // "\n", "\r\n", "\r" or "" (end of file)
  bool fits;
};

// A line counted with its line end must fit in 65,536 bytes when it ends in
// a line feed and in 65,535 bytes at the end of the file.
const length_case length_cases[] = {
    {65535, "\n", true},    {65536, "\n", false},  {65534, "\r\n", true}, {65535, "\r\n", false},
    {65535, "", true},      {65536, "", false},    {65534, "\r", true},   {65535, "\r", false},
    {100000, "\n", false},  {100000, "", false},
};

// The long line is tried as the first line of the file and after a short
// line, so that it starts at another place in the reader's buffer.
TEST(LineReaderTest, LongestLinesAtEveryEndAndPlace) {
  temp_dir dir;
  const std::string path = dir / "lines";
  for (const auto& c : length_cases) {
    for (const std::string before : {"", "short\n"}) {
      SCOPED_TRACE(::testing::Message() << c.text << " bytes, end " << ::testing::PrintToString(std::string(c.end))
                                        << (before.empty() ? ", first line" : ", second line"));
      const std::string text(c.text, 'x');
      write_file(path, before + text + std::string(c.end) + (c.end.empty() || c.end == "\r" ? "" : "tail"));
      auto got = read_lines(path);
      if (c.fits) {
        EXPECT_EQ(got.failure, std::nullopt);
        std::vector<std::string> expected;
        if (!before.empty()) expected.push_back("short");
        expected.push_back(text);
        if (!c.end.empty() && c.end != "\r") expected.push_back("tail");
        EXPECT_EQ(got.lines, expected);
      } else {
        EXPECT_EQ(got.failure, "read " + path + ": line too long");
        EXPECT_EQ(got.lines, before.empty() ? std::vector<std::string>{} : std::vector<std::string>{"short"});
      }
    }
  }
}

// The same limits hold where the stores read lines: "packed-refs" for a
// lookup and "shallow" for the shallow list.
TEST(LineReaderTest, PackedRefsLineLimit) {
  temp_dir dir;
  reference_store store{rooted_file_space(dir.path())};
  for (const auto& c : length_cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " bytes, end " << ::testing::PrintToString(std::string(c.end)));
    // A hash, a blank and a name filling the line to its length.
    const std::string name = "refs/heads/" + std::string(c.text - hash_a.size() - 1 - 11, 'n');
    write_file(dir / "packed-refs", std::string(hash_b) + " refs/heads/first\n" + std::string(hash_a) + " " + name +
                                        std::string(c.end));
    auto found = store.read_reference(name);
    auto first = store.read_reference("refs/heads/first");
    if (c.fits) {
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(found->name, name);
      EXPECT_EQ(found->hash.hex(), hash_a);
      ASSERT_TRUE(first);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message(), "read " + dir.path() + "/packed-refs: line too long");
      ASSERT_FALSE(first) << "the whole read fails";
      EXPECT_EQ(first.error().message(), found.error().message());
    }
  }
}

TEST(LineReaderTest, ShallowLineLimitKeepsTheHashesReadBefore) {
  temp_dir dir;
  reference_store store{rooted_file_space(dir.path())};
  for (const auto& c : length_cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " bytes, end " << ::testing::PrintToString(std::string(c.end)));
    const std::string long_line = std::string(hash_b) + std::string(c.text - hash_b.size(), 'z');
    write_file(dir / "shallow", std::string(hash_a) + "\n" + long_line + std::string(c.end));
    auto list = store.read_shallow();
    if (c.fits) {
      EXPECT_FALSE(list.failure) << list.failure->message();
      ASSERT_EQ(list.hashes.size(), 2u);
      EXPECT_EQ(list.hashes[1].hex(), hash_b);
    } else {
      ASSERT_TRUE(list.failure);
      EXPECT_EQ(list.failure->message(), "read " + dir.path() + "/shallow: line too long");
      ASSERT_EQ(list.hashes.size(), 1u);
    }
    EXPECT_EQ(list.hashes[0].hex(), hash_a);
  }
}

}  // namespace
}  // namespace pull
