// The hook on the operations that change files: each operation calls it
// first with its kind and the path it changes, and an error it gives fails
// the operation with nothing changed on disk.
#include "platform/file_faults.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.hpp"
#include "support/test_support.hpp"

namespace pull::platform {
namespace {

using pull::testing::temp_dir;
using pull::testing::write_file;

using change_seen = std::pair<file_change, std::string>;

// Removes the hook on every path out of a test.
struct hook_scope {
  // The hook is installed on construction and replaced by an empty one on destruction, so it is
  // also removed when an ASSERT returns from the test early.
  explicit hook_scope(file_change_hook hook) { set_file_change_hook(std::move(hook)); }
  ~hook_scope() { set_file_change_hook({}); }
};

// Every entry below the directory: a file's content, a link's target, or
// "dir" for a directory.
std::map<std::string, std::string> disk_state(const std::string& root) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    // Symbolic links are tested first, because is_directory follows the link and would list a link
    // to a directory as "dir".
    if (entry.is_symlink()) {
      state[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      state[path] = "dir";
    } else {
      state[path] = pull::testing::read_file(path);
    }
  }
  return state;
}

struct fault_case {
  const char* name;
  // Given the directory and "f" in it open for reading and writing.
  std::function<status(const temp_dir&, file&)> change;
  // These paths are relative to the directory; the test joins them to it before comparing.
  std::vector<std::pair<file_change, const char*>> expected;  // paths below the directory
};

// "open for reading" expects no call at all. Only opens that can change the file are reported. A
// rename reports its target, "g". remove_tree reports the entries before their directory.
// make_directories reports only the levels it creates, since d/e already exists.
TEST(FileChangeHook, SeesEachChangeWithItsPathAndItsErrorFailsItWithNothingChanged) {
  const fault_case cases[] = {
      {"open for writing", [](const temp_dir& d, file&) { return status_of(open_file(d / "f", open_write, 0)); },
       {{file_change::open, "f"}}},
      {"open for reading and writing",
       [](const temp_dir& d, file&) { return status_of(open_file(d / "f", open_read_write, 0)); },
       {{file_change::open, "f"}}},
      {"open creating",
       [](const temp_dir& d, file&) { return status_of(open_file(d / "new", open_read | open_create, 0644)); },
       {{file_change::open, "new"}}},
      {"open truncating",
       [](const temp_dir& d, file&) { return status_of(open_file(d / "f", open_read | open_truncate, 0)); },
       {{file_change::open, "f"}}},
      {"open for reading", [](const temp_dir& d, file&) { return status_of(open_file(d / "f", open_read, 0)); }, {}},
      {"write", [](const temp_dir&, file& f) { return f.write("more"); }, {{file_change::write, "f"}}},
      {"truncate", [](const temp_dir&, file& f) { return f.truncate(1); }, {{file_change::truncate, "f"}}},
      {"sync", [](const temp_dir&, file& f) { return f.sync(); }, {{file_change::sync, "f"}}},
      {"sync a directory", [](const temp_dir& d, file&) { return sync_directory(d / "d"); },
       {{file_change::sync, "d"}}},
      {"rename over a file", [](const temp_dir& d, file&) { return rename_path(d / "f", d / "g"); },
       {{file_change::rename, "g"}}},
      {"remove", [](const temp_dir& d, file&) { return remove_path(d / "g"); }, {{file_change::remove, "g"}}},
      {"remove a tree", [](const temp_dir& d, file&) { return remove_tree(d / "d"); },
       {{file_change::remove, "d/e"}, {file_change::remove, "d/x"}, {file_change::remove, "d"}}},
      {"make a directory", [](const temp_dir& d, file&) { return make_directory(d / "n"); },
       {{file_change::make_directory, "n"}}},
      {"make directories", [](const temp_dir& d, file&) { return make_directories(d / "d/e/a/b"); },
       {{file_change::make_directory, "d/e/a"}, {file_change::make_directory, "d/e/a/b"}}},
      {"make a symbolic link", [](const temp_dir& d, file&) { return create_symbolic_link("f", d / "l"); },
       {{file_change::symbolic_link, "l"}}},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice, once refused and once allowed, each time on a fresh directory holding
    // f, g, d/e and d/x.
    for (const bool refused : {true, false}) {
      temp_dir dir;
      write_file(dir / "f", "content");
      write_file(dir / "g", "other");
      ASSERT_TRUE(make_directories(dir / "d/e"));
      write_file(dir / "d/x", "x");
      // f is opened before the hook is installed, so this open is neither seen nor refused.
      auto f = open_file(dir / "f", open_read_write, 0);
      ASSERT_TRUE(f);
      const auto before = disk_state(dir.path());
      std::vector<change_seen> seen;
      status changed;
      {
        // When refusing, the hook returns an error of kind errors::exist. The checks below require
        // the operation to hand back that same message and kind.
        const hook_scope hook([&](file_change change, const std::string& path) -> std::optional<error> {
          seen.emplace_back(change, path);
          if (refused) return error("no space left", errors::exist);
          return std::nullopt;
        });
        // The hook's scope ends right after the operation, so later steps in the loop are neither
        // recorded nor refused.
        changed = c.change(dir, *f);
      }
      std::vector<change_seen> expected;
      for (const auto& [change, path] : c.expected) expected.emplace_back(change, dir / path);
      // A refused case with no expected calls goes to the other branch: the hook is never called
      // there, so the operation succeeds.
      if (refused && !c.expected.empty()) {
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error().message(), "no space left");
        EXPECT_TRUE(changed.error().is(errors::exist));
        // Only the first expected call is seen, because the operation stops at the first refusal.
        // For example, "remove a tree" is refused at d/e, and both d/e and d/x stay on disk.
        EXPECT_EQ(seen, std::vector<change_seen>{expected.front()});
        EXPECT_EQ(disk_state(dir.path()), before);
      } else {
        EXPECT_TRUE(changed) << changed.error().message();
        EXPECT_EQ(seen, expected);
      }
    }
  }
}

// Four threads each write 100 times, so 4 × 100 = 400 write calls must be counted. The atomic
// counter keeps the concurrent increments from being lost, and the hook's open calls are not
// counted.
TEST(FileChangeHook, IsCalledFromSeveralThreadsAtOnce) {
  temp_dir dir;
  std::atomic<int> writes = 0;
  const hook_scope hook([&](file_change change, const std::string&) -> std::optional<error> {
    if (change == file_change::write) ++writes;
    return std::nullopt;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&dir, t] {
      auto f = open_file(dir / std::to_string(t), open_write | open_create, 0644);
      // If the open fails, the loop writes nothing and the total falls short of 400.
      for (int i = 0; i < 100 && f; ++i) (void)f->write("x");  // counted by the hook
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(writes.load(), 400);
}

}  // namespace
}  // namespace pull::platform
