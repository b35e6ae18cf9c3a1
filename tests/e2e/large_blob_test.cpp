// A pull that brings one large blob: stored and checked out with a peak
// memory far below the blob's size, since the blob is hashed as it arrives
// and written into the file as it inflates, never held whole.
//
// The upstream is served by a git daemon, so that the pull has no child of
// its own (git's upload-pack) whose memory would count with its own.
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_daemon.hpp"
#include "support/test_support.hpp"
#include "support/wine.hpp"

namespace pull::testing {
namespace {

constexpr std::uint64_t blob_size = std::uint64_t(256) << 20;

// Text that deflate shrinks to about a third: words picked by a
// pseudo-random sequence, in numbered lines.
void write_large_text(const std::string& path, std::uint64_t size) {
  static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo",   "foxtrot", "golf",
                                      "hotel", "india", "juliet",  "kilo",  "lima",   "mike",    "november",
                                      "oscar", "papa",  "quebec",  "romeo", "sierra", "tango"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  std::uint64_t state = 88172645463325252ull;
  std::uint64_t written = 0;
  std::uint64_t line = 0;
  while (written < size) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) {
      chunk += std::to_string(line++);
      for (int w = 0; w < 8; ++w) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        chunk += ' ';
        chunk += words[state % std::size(words)];
      }
      chunk += '\n';
    }
    const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), size - written);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

TEST(LargeBlobTest, MemoryDoesNotFollowTheBlobSize) {
  if (under_wine()) GTEST_SKIP() << "the peak memory is read from the Linux kernel";
  // The sanitizer's allocator holds freed memory back for a while, so the
  // peak says nothing about the pull's own buffers; the plain build shows it.
  if (built_with_address_sanitizer()) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
  temp_dir dir;
  // The upstream is the author's own repository, served as it is: a push
  // would only spend time packing the blob again.
  const std::string upstream = dir / "srv/upstream";
  const std::string copy = dir / "copy";
  git(dir.path(), {"init", "-q", upstream});
  write_file(upstream + "/README", "a large blob follows\n");
  git(upstream, {"add", "README"});
  git(upstream, {"commit", "-q", "-m", "first"});
  git(dir.path(), {"clone", "-q", upstream, copy});

  write_large_text(upstream + "/large.txt", blob_size);
  // Above the threshold git writes the blob straight into a pack, quickly.
  git(upstream, {"-c", "core.bigFileThreshold=1m", "-c", "core.compression=1", "add", "large.txt"});
  git(upstream, {"commit", "-q", "-m", "large"});
  const std::string head = git(upstream, {"rev-parse", "master"});

  git_daemon daemon(dir / "srv");
  git(copy, {"remote", "set-url", "origin", daemon.url("upstream")});
  const command_result r = run_pull({copy});
  ASSERT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(git(copy, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git(copy, {"status", "--porcelain"}), "");
  EXPECT_EQ(git(copy, {"hash-object", "large.txt"}), git(upstream, {"rev-parse", "HEAD:large.txt"}));
  // The blob is 256 MiB; the pull's peak stays under a quarter of it.
  EXPECT_LT(r.peak_kib, static_cast<long>(blob_size / 4 / 1024)) << "peak " << r.peak_kib << " KiB";
}

}  // namespace
}  // namespace pull::testing
