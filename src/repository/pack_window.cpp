/*
 * Serves pack bytes from a few cached windows, each filled by reading the file from an offset
 * rounded down to 4096. bytes_at asks each window in turn whether it serves the request. When none
 * does, fill refills the window with the lowest use stamp. The chosen window is then stamped with
 * the running use count. limit_ caps every read and every view handed out.
 */
#include "repository/pack_window.hpp"

#include <algorithm>
#include <span>

namespace pull {

namespace {

// Windows start on a multiple of this, so that an entry just before the one
// asked for is often held as well.
constexpr std::uint64_t window_alignment = 4096;

}  // namespace

// least_ is at least 8192 and most_ never below it, so most_ minus 4096 in bytes_at cannot
// underflow; at least one window exists for min_element to pick.
pack_window::pack_window(platform::file& file, pack_window_sizes sizes)
    : file_(file),
      least_(std::max<std::size_t>(sizes.least, 2 * window_alignment)),
      most_(std::max(least_, sizes.most)),
      windows_(std::max<std::size_t>(sizes.count, 1)) {}

bool pack_window::serves(const window& w, std::uint64_t offset, std::size_t wanted) const {
  if (w.bytes.empty() || offset < w.start) return false;
  const std::uint64_t end = w.start + w.size;
  // An offset exactly at the end passes on, to be served only when nothing follows it.
  if (offset > end) return false;
  if (offset + wanted <= end) return true;
  // Fewer bytes than wanted: enough only when nothing follows them.
  return w.file_ended || end >= limit_;
}

status pack_window::fill(window& w, std::uint64_t offset, std::uint64_t expected) {
  const std::uint64_t start = offset - offset % window_alignment;
  // Example with scattered sizes: offset 5000 and expected 100 give start 4096 and size clamp(904
  // + 100, 16384, 65536) = 16384.
  const std::uint64_t size = std::clamp<std::uint64_t>(offset - start + expected, least_, most_);
  const auto length = static_cast<std::size_t>(std::min(size, limit_ - start));
  // The buffer only grows, so it ends as large as the largest read.
  if (w.bytes.size() < length) w.bytes.resize(length);
  w.start = start;
  w.size = 0;
  w.file_ended = false;
  while (w.size < length) {
    ++reads_;
    auto n = file_.read_at(std::span(w.bytes.data() + w.size, length - w.size), start + w.size);
    if (!n) {
      // Emptying the window on failure keeps serves from ever choosing its partial bytes.
      w.size = 0;
      w.bytes.clear();
      return fail(std::move(n).error());
    }
    // A zero-byte read marks the end of the file; the bytes already read stay usable.
    if (*n == 0) {
      w.file_ended = true;
      return {};
    }
    w.size += *n;
  }
  return {};
}

result<std::string_view> pack_window::bytes_at(std::uint64_t offset, std::size_t wanted, std::uint64_t expected) {
  if (offset >= limit_) return std::string_view();
  // The offset lies at most 4095 bytes past its aligned start, so a wanted count capped this way
  // always fits in a fill of most_ bytes.
  wanted = std::clamp<std::size_t>(wanted, 1, most_ - window_alignment);
  ++uses_;
  window* chosen = nullptr;
  for (window& w : windows_) {
    if (serves(w, offset, wanted)) {
      chosen = &w;
      break;
    }
  }
  if (chosen == nullptr) {
    // Windows never used keep stamp 0 and so are filled before any used one is replaced.
    chosen = &*std::min_element(windows_.begin(), windows_.end(),
                                [](const window& a, const window& b) { return a.used < b.used; });
    TRY(fill(*chosen, offset, std::max<std::uint64_t>(expected, wanted)));
  }
  chosen->used = uses_;
  // The view is also cut at the limit as it stands now.
  const std::uint64_t end = std::min(chosen->start + chosen->size, limit_);
  if (offset >= end) return std::string_view();
  return std::string_view(chosen->bytes.data() + (offset - chosen->start), static_cast<std::size_t>(end - offset));
}

}  // namespace pull
