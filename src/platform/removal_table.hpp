// The files that an interruption ending the process at once removes: a
// table of fixed size with the paths copied in, which a signal handler (or
// the console's handler thread on Windows) walks without allocating or
// taking a lock, while other threads add and release entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

namespace pull::platform {

// `Length` counts the path's characters with its terminating NUL.
template <typename Char, std::size_t Length>
class removal_table {
 public:
  static constexpr int capacity = 64;

  // Copies the path into a free entry and gives its number; -1 when none is
  // free, or the path does not fit or holds a NUL (the system would take it
  // as cut short there, and so another file).
  int add(std::basic_string_view<Char> path) {
    if (path.size() >= Length || path.find(Char{}) != std::basic_string_view<Char>::npos) return -1;
    for (int i = 0; i < capacity; ++i) {
      entry& e = entries_[i];
      int expected = free_entry;
      if (!e.state.compare_exchange_strong(expected, filling)) continue;
      path.copy(e.path, path.size());
      e.path[path.size()] = Char{};
      e.state.store(live);
      return i;
    }
    return -1;
  }

  // Frees the entry (nothing for -1). One that remove_all has taken stays
  // taken: the process is ending.
  void release(int i) {
    if (i < 0) return;
    int expected = live;
    entries_[i].state.compare_exchange_strong(expected, free_entry);
  }

  // Calls `remove` with the path of each live entry, which it takes for
  // good. Safe in a signal handler.
  template <typename Remove>
  void remove_all(Remove remove) {
    for (entry& e : entries_) {
      int expected = live;
      if (e.state.compare_exchange_strong(expected, removing)) remove(e.path);
    }
  }

 private:
  enum : int { free_entry, filling, live, removing };
  static_assert(std::atomic<int>::is_always_lock_free);

  struct entry {
    std::atomic<int> state{free_entry};
    Char path[Length];
  };
  entry entries_[capacity];
};

}  // namespace pull::platform
