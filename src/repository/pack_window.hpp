// Windows of a pack file's bytes held in memory, so that the header and the
// zlib data of neighbouring entries come from one read of the file instead
// of one read each. A few windows are kept, the least recently used one
// refilled first, so that reading a delta chain whose base lies elsewhere in
// the pack does not throw away the bytes of the delta. An entry larger than
// a window is read through it in pieces.
//
// Reads never reach past the limit: a file still being written is read only
// as far as it has been written. A file shorter than it was (cut by another
// process) simply ends sooner: its bytes run out, which the callers report
// as the end of their data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/file_system.hpp"
#include "repository/pack_bytes.hpp"

namespace pull {

// How much one read of the file takes: at least `least` bytes, more when the
// caller expects to need more, never above `most`; and the windows kept.
struct pack_window_sizes {
  std::size_t least;
  std::size_t most;
  std::size_t count;
};
// For reading objects in any order: small reads, many windows.
inline constexpr pack_window_sizes scattered_reads{16 * 1024, 64 * 1024, 32};
// For reading a file from its start to its end: one window, as no byte
// before the window is read again.
inline constexpr pack_window_sizes sequential_reads{256 * 1024, 256 * 1024, 1};

class pack_window final : public pack_bytes {
 public:
  explicit pack_window(platform::file& file, pack_window_sizes sizes = scattered_reads);
  pack_window(const pack_window&) = delete;
  pack_window& operator=(const pack_window&) = delete;

  // The bytes from the offset on that are at hand: at least `wanted` of
  // them (or all there are, up to the limit or the end of the file, when
  // fewer), often more; empty at the limit or the end of the file. `wanted`
  // is capped near the largest read. When the file must be read, `expected`
  // says how many bytes from the offset the caller will likely use, which
  // sizes the read. The view stays valid until the next call.
  result<std::string_view> bytes_at(std::uint64_t offset, std::size_t wanted = 1, std::uint64_t expected = 0) override;

  // No byte at or past `end` is read. The limit may grow; it starts with no limit.
  void set_limit(std::uint64_t end) { limit_ = end; }
  std::uint64_t limit() const { return limit_; }

  // Reads of the file made so far (for tests).
  std::uint64_t reads() const { return reads_; }

 private:
  struct window {
    std::vector<char> bytes;  // grows up to the largest read
    std::uint64_t start = 0;
    std::size_t size = 0;     // bytes held
    std::uint64_t used = 0;   // the use count when last used
    bool file_ended = false;  // the file ends right after the bytes held
  };
  // Whether the window gives `wanted` bytes from the offset, or all the file has there.
  bool serves(const window& w, std::uint64_t offset, std::size_t wanted) const;
  status fill(window& w, std::uint64_t offset, std::uint64_t expected);

  platform::file& file_;
  std::size_t least_;
  std::size_t most_;
  std::vector<window> windows_;
  std::uint64_t limit_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t uses_ = 0;
  std::uint64_t reads_ = 0;
};

}  // namespace pull
