#include "repository/pack_window.hpp"

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/git_packs.hpp"
#include "repository/pack_file.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// The smallest reads a window makes.
constexpr pack_window_sizes tiny{8192, 8192, 2};

// Bytes that differ at every offset, so that a byte served from the wrong
// place shows.
std::string numbered_bytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t state = 7;
  for (auto& c : s) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  return s;
}

platform::file open_for_reading(const std::string& path) {
  auto f = platform::open_file(path, platform::open_read, 0);
  EXPECT_TRUE(f) << f.error().message();
  return std::move(*f);
}

std::string view_text(const result<std::string_view>& view) { return view ? std::string(*view) : "<failed>"; }

// Wherever a read starts, the bytes come from that offset; where the file
// ends they run out, and past the end there are none.
TEST(PackWindowTest, ServesTheBytesAtEveryOffsetUpToTheEnd) {
  temp_dir dir;
  const std::string bytes = numbered_bytes(3 * 8192 + 100);
  write_file(dir / "f", bytes);
  platform::file f = open_for_reading(dir / "f");
  pack_window window(f, tiny);
  struct read_case {
    std::uint64_t offset;
    std::size_t wanted;
    std::size_t at_least;  // bytes the view must hold
  };
  const std::uint64_t size = bytes.size();
  const read_case cases[] = {
      {0, 1, 1},
      {8192 - 3, 32, 32},         // straddles the first window's end
      {8191, 1, 1},
      {2 * 8192 + 4000, 32, 32},  // within a window that does not start at a multiple of its size
      {size - 5, 32, 5},          // fewer than wanted: all there are
      {size - 1, 1, 1},
      {5, 4000, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto view = window.bytes_at(c.offset, c.wanted);
    ASSERT_TRUE(view) << view.error().message();
    ASSERT_GE(view->size(), c.at_least);
    EXPECT_EQ(std::string(*view), bytes.substr(c.offset, view->size()));
  }
  EXPECT_EQ(view_text(window.bytes_at(size, 1)), "");
  EXPECT_EQ(view_text(window.bytes_at(size + 12345, 32)), "");
  const std::uint64_t reads = window.reads();
  // What a window holds is served again without reading the file.
  EXPECT_EQ(view_text(window.bytes_at(size - 5, 32)), bytes.substr(size - 5));
  EXPECT_EQ(view_text(window.bytes_at(size, 1)), "");
  EXPECT_EQ(window.reads(), reads);
}

// A file still being written is read only as far as the limit, and bytes
// written later are seen once the limit grows, at offsets a window held
// before as well.
TEST(PackWindowTest, AGrowingFileIsReadOnlyUpToItsLimit) {
  temp_dir dir;
  const std::string bytes = numbered_bytes(20000);
  auto out = platform::open_file(dir / "f", platform::open_write | platform::open_create, 0666);
  ASSERT_TRUE(out) << out.error().message();
  platform::file in = open_for_reading(dir / "f");
  pack_window window(in, tiny);

  ASSERT_TRUE(out->write(std::string_view(bytes).substr(0, 1000)));
  window.set_limit(600);  // written, but not yet announced
  EXPECT_EQ(view_text(window.bytes_at(0, 32)), bytes.substr(0, 600));
  EXPECT_EQ(view_text(window.bytes_at(600)), "");
  EXPECT_EQ(view_text(window.bytes_at(590, 32)), bytes.substr(590, 10));

  window.set_limit(1000);
  EXPECT_EQ(view_text(window.bytes_at(590, 32)), bytes.substr(590, 410));
  EXPECT_EQ(view_text(window.bytes_at(1000)), "");

  ASSERT_TRUE(out->write(std::string_view(bytes).substr(1000)));
  window.set_limit(bytes.size());
  std::string seen;
  for (std::uint64_t at = 0; at < bytes.size();) {
    auto view = window.bytes_at(at);
    ASSERT_TRUE(view) << view.error().message();
    ASSERT_FALSE(view->empty()) << at;
    seen += *view;
    at += view->size();
  }
  EXPECT_EQ(seen, bytes);
  EXPECT_TRUE(out->close());
}

// A pack with long delta chains and an object much larger than a window,
// read through the smallest windows: entries straddle windows, the large
// one comes in many pieces, and every object is what git shows.
TEST(PackWindowTest, ObjectsReadThroughSmallWindowsAreGitsObjects) {
  temp_dir repo;
  testing::make_history(repo.path(), 30);
  git(repo.path(), {"repack", "-adfq", "--depth=50", "--window=250"});
  const std::string pack_path = testing::only_pack(repo.path() + "/.git");
  const std::string bytes = read_file(pack_path);
  object_hash checksum;
  std::copy_n(bytes.end() - object_hash::size, object_hash::size, checksum.bytes.begin());
  auto index = read_pack_index(rooted_file_space(repo.path() + "/.git"), checksum);
  ASSERT_TRUE(index) << index.error().message();
  platform::file f = open_for_reading(pack_path);
  pack_window window(f, tiny);
  pack_reading reading(0);

  std::size_t straddling = 0;
  bool larger_than_window = false;
  const auto entries = testing::verify_pack(repo.path(), pack_path);
  ASSERT_GT(entries.size(), 50u);
  for (const auto& e : entries) {
    if (e.offset / 8192 != (e.offset + e.size_in_pack - 1) / 8192) ++straddling;
    if (e.size_in_pack > 4 * 8192) larger_than_window = true;
    auto read = read_pack_object(window, *index, e.offset, reading);
    ASSERT_TRUE(read) << e.hash << ": " << read.error().message();
    EXPECT_EQ(type_name(read->type), e.type) << e.hash;
    EXPECT_EQ(read->content, git(repo.path(), {"cat-file", e.type, e.hash})) << e.hash;
  }
  EXPECT_GT(straddling, 0u);
  EXPECT_TRUE(larger_than_window);
  EXPECT_TRUE(f.close());
}

// A pack cut short in the middle of an entry, before it was opened or while
// it is read, fails the read of that entry with an error.
TEST(PackWindowTest, APackCutShortFailsTheReadOfTheCutEntry) {
  temp_dir repo;
  testing::make_history(repo.path(), 3);
  git(repo.path(), {"repack", "-adfq"});
  const std::string pack_path = testing::only_pack(repo.path() + "/.git");
  const std::string bytes = read_file(pack_path);
  object_hash checksum;
  std::copy_n(bytes.end() - object_hash::size, object_hash::size, checksum.bytes.begin());
  auto index = read_pack_index(rooted_file_space(repo.path() + "/.git"), checksum);
  ASSERT_TRUE(index) << index.error().message();
  // The noise file: much larger than a window, its data stored as is.
  testing::listed_entry largest;
  for (const auto& e : testing::verify_pack(repo.path(), pack_path)) {
    if (e.size_in_pack > largest.size_in_pack) largest = e;
  }
  ASSERT_GT(largest.size_in_pack, 100000u);
  const std::uint64_t cut = largest.offset + largest.size_in_pack / 2;

  for (const bool cut_while_open : {false, true}) {
    SCOPED_TRACE(cut_while_open ? "cut while open" : "cut before");
    const std::string copy = repo / (cut_while_open ? "b.pack" : "a.pack");
    write_file(copy, cut_while_open ? bytes : bytes.substr(0, cut));
    platform::file f = open_for_reading(copy);
    pack_window window(f, tiny);
    pack_reading reading(0);
    auto header = read_entry_header(window, largest.offset);
    ASSERT_TRUE(header) << header.error().message();
    if (cut_while_open) std::filesystem::resize_file(copy, cut);
    auto read = read_pack_object(window, *index, largest.offset, reading);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "unexpected EOF");
    EXPECT_FALSE(read_entry_header(window, cut + 10));
    EXPECT_TRUE(f.close());
  }
}

}  // namespace
}  // namespace pull
