// A pull stopped at any file operation, by a failure (a full disk, a refused
// permission) or as a kill would stop it, is finished by the next run, which
// ends where an uninterrupted pull ends: the working copy as `git pull
// --ff-only` leaves it. The table walks every operation that changes a file
// in a small pull, from the received pack to the last file of the reset.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_faults.hpp"
#include "pull/pull.hpp"
#include "remote/local_transport.hpp"
#include "remote/transport_registry.hpp"
#include "repository/index_file.hpp"
#include "repository/repository.hpp"
#include "repository/disk_state.hpp"
#include "support/copy_behind.hpp"
#include "support/stat_data.hpp"
#include "support/test_support.hpp"
#include "support/working_copy_state.hpp"

namespace pull {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run;
using testing::temp_dir;
using testing::run_files_left;
using testing::state_of;
using testing::working_copy_state;
using testing::write_file;

// Every loose reference file holds a whole reference.
void expect_whole_references(const std::string& wc) {
  std::vector<std::string> files{wc + "/.git/HEAD"};
  for (const auto& e : fs::recursive_directory_iterator(wc + "/.git/refs")) {
    if (e.is_regular_file() && !e.path().filename().string().starts_with(".")) files.push_back(e.path().string());
  }
  for (const std::string& f : files) {
    const std::string text = read_file(f);
    EXPECT_TRUE((text.size() == 41 && text.back() == '\n') || text.starts_with("ref: ")) << f << ": " << text;
  }
}

enum class stop_kind { failure, kill };

struct trial_result {
  int exit_status = -1;
  std::size_t operations = 0;
};

// Runs the pull in a child process on one processor (so that its file
// operations come in one order), with the hook on its file operations: the
// child counts them and, at operation `at` (from 1; 0 for none), ends the
// process there as a kill would, or fails it with a full disk's error, and
// every later one too but for removals, as a disk that stays full would.
trial_result run_pull_in_child(const std::string& wc, stop_kind kind, std::size_t at,
                               const std::string& killed_at_path = "") {
  int counted[2];
  if (::pipe(counted) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(counted[0]);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    (void)::sched_setaffinity(0, sizeof one, &one);
    std::size_t seen = 0;
    platform::set_file_change_hook([&](platform::file_change change, const std::string& path) -> std::optional<error> {
      ++seen;
      (void)::write(counted[1], &seen, sizeof seen);
      if (!killed_at_path.empty() && path.ends_with(killed_at_path)) ::_exit(137);
      if (at == 0 || seen < at) return std::nullopt;
      if (kind == stop_kind::kill) ::_exit(137);
      if (seen > at && change == platform::file_change::remove) return std::nullopt;
      return error("write " + path + ": no space left on device");
    });
    auto repo = open_repository(wc, {});
    if (!repo) ::_exit(2);
    auto tree = repo->working_tree();
    if (!tree) ::_exit(2);
    const status pulled = pull::pull(*repo, *tree, pull_options{});
    if (!pulled && at == 0) std::fprintf(stderr, "%s\n", pulled.error().message().c_str());
    ::_exit(pulled ? 0 : 1);
  }
  ::close(counted[1]);
  trial_result result;
  std::size_t seen = 0;
  while (::read(counted[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen)) result.operations = seen;
  ::close(counted[0]);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  result.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

status pull_in_process(const std::string& wc) {
  TRY_ASSIGN(repository repo, open_repository(wc, {}));
  TRY_ASSIGN(working_tree tree, repo.working_tree());
  return pull::pull(repo, tree, pull_options{});
}

// An upstream with two commits and a working copy cloned at the first: the
// second changes, adds and removes files, replaces a directory by a file
// and a file by a directory, makes a file executable and moves a link.
class InterruptedPull : public ::testing::TestWithParam<std::tuple<stop_kind, int>> {
 protected:
  static constexpr int shares = 6;

  static void SetUpTestSuite() {
    static local_transport local;
    register_transport("file", &local);
    dir = new temp_dir;
    expected = new working_copy_state(testing::make_copy_one_commit_behind(
        *dir,
        "mkdir -p a/b c d e && for i in 1 2 3 4 5 6; do echo \"one $i\" > a/f$i; echo \"two $i\" > a/b/g$i; done"
        " && echo kept > kept && echo x > c/x && echo y > c/y && echo d > d/inner && echo e > e.txt"
        " && printf '#!/bin/sh\\n' > tool && ln -s kept link && seq 1 20000 > big",
        "for i in 1 3 5; do echo \"one $i changed\" >> a/f$i; done && rm a/b/g2 a/b/g4 && rm -r c"
        " && echo c > c && rm -r d && mkdir -p d2/deep && echo new > d2/deep/n && rm e.txt && mkdir e.txt"
        " && echo inside > e.txt/f && chmod +x tool && rm link && ln -s a/f1 link && seq 2 30000 > big"
        " && for i in 1 2 3 4 5 6 7 8; do echo \"added $i\" > added$i; done && printf '#!/bin/sh\\necho\\n' > run"
        " && chmod +x run"));
  }

  static void TearDownTestSuite() {
    delete expected;
    delete dir;
  }

  // A fresh copy of the working copy at the first commit.
  static std::string fresh_copy(const std::string& name) { return testing::fresh_copy_of_template(*dir, name); }

  static temp_dir* dir;
  static working_copy_state* expected;
};

temp_dir* InterruptedPull::dir = nullptr;
working_copy_state* InterruptedPull::expected = nullptr;

TEST_P(InterruptedPull, TheNextRunEndsWhereAnUninterruptedPullEnds) {
  const auto [kind, share] = GetParam();
  const std::string name = "wc-" + std::to_string(static_cast<int>(kind)) + "-" + std::to_string(share);
  const trial_result whole = run_pull_in_child(fresh_copy(name), kind, 0);
  ASSERT_EQ(whole.exit_status, 0);
  ASSERT_GT(whole.operations, 50u);
  for (std::size_t at = 1 + static_cast<std::size_t>(share); at <= whole.operations; at += shares) {
    SCOPED_TRACE("stopped at file operation " + std::to_string(at) + " of " + std::to_string(whole.operations));
    const std::string wc = fresh_copy(name);
    const trial_result stopped = run_pull_in_child(wc, kind, at);
    // The pack's bytes come in pieces of varying size, and with them the
    // number of writes: a run may end before it reaches operation `at`.
    if (stopped.operations < at) {
      EXPECT_EQ(stopped.exit_status, 0);
    } else if (kind == stop_kind::kill) {
      EXPECT_EQ(stopped.exit_status, 137);
    }
    expect_whole_references(wc);
    // A failure the process survives leaves no temporary file.
    if (kind == stop_kind::failure) {
      std::vector<std::string> left = run_files_left(wc);
      // The lock file stays where its own removal failed.
      std::erase(left, ".git/pull.lock");
      EXPECT_EQ(left, std::vector<std::string>{});
    }
    // A run stopped after its last change (the lock file's removal, say)
    // had nothing left to do.
    const status again = pull_in_process(wc);
    if (stopped.exit_status == 0 || !again) {
      ASSERT_FALSE(again);
      EXPECT_TRUE(again.error().is(errors::already_up_to_date)) << again.error().message();
    }
    EXPECT_EQ(state_of(wc), *expected);
    EXPECT_EQ(testing::entries_with_stale_stat_data(wc), std::vector<std::string>{});
    EXPECT_EQ(run_files_left(wc), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(wc + "/.git/pull-in-progress"));
    const auto fsck = run({"git", "-C", wc, "fsck", "--no-progress"});
    EXPECT_EQ(fsck.exit_status, 0) << fsck.output;
    if (HasFailure()) break;
  }
}

// A file changed by hand after the reset stopped: the next run names the
// situation and writes nothing; once the change is undone it finishes.
TEST_F(InterruptedPull, AFileChangedSinceIsRefusedUntilTheChangeIsUndone) {
  const std::string wc = fresh_copy("changed-since");
  // The reset writes a/f1, then a/f3: it stops before a/f3.
  const trial_result stopped = run_pull_in_child(wc, stop_kind::kill, 0, "/a/f3");
  ASSERT_EQ(stopped.exit_status, 137);
  ASSERT_TRUE(fs::exists(wc + "/.git/pull-in-progress"));
  for (const std::string path : {"a/f3", "a/f5", "kept", "a/b/g2"}) {
    SCOPED_TRACE(path);
    const bool there = fs::exists(wc + "/" + path);
    const std::string before = there ? read_file(wc + "/" + path) : "";
    write_file(wc + "/" + path, "changed by hand\n");
    const auto picture = testing::tree_picture(wc);
    const status refused = pull_in_process(wc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the interrupted pull can't be finished: \"" + path +
                                             "\" has changed since it stopped; undo that change (or move the file "
                                             "away), then run pull again");
    // Nothing was written but the lock file (the killed run's, taken over
    // and removed).
    auto after = testing::tree_picture(wc);
    auto expected_picture = picture;
    for (const std::string lock_place : {".git", ".git/pull.lock"}) {
      after.erase(lock_place);
      expected_picture.erase(lock_place);
    }
    for (const auto& [name, stamp] : after) {
      if (expected_picture[name] != stamp) ADD_FAILURE() << name << ": " << expected_picture[name] << " / " << stamp;
    }
    EXPECT_EQ(after.size(), expected_picture.size());
    if (there) {
      write_file(wc + "/" + path, before);
    } else {
      fs::remove(wc + "/" + path);
    }
  }
  // A file the commit adds, made by hand where the reset has not written it.
  write_file(wc + "/added8", "mine\n");
  const status refused = pull_in_process(wc);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("\"added8\" has changed since it stopped"), std::string::npos);
  fs::remove(wc + "/added8");
  const status finished = pull_in_process(wc);
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(state_of(wc), *expected);
}

INSTANTIATE_TEST_SUITE_P(AtEveryFileOperation, InterruptedPull,
                         ::testing::Combine(::testing::Values(stop_kind::failure, stop_kind::kill),
                                            ::testing::Range(0, 6)),
                         [](const ::testing::TestParamInfo<InterruptedPull::ParamType>& param) {
                           return std::string(std::get<0>(param.param) == stop_kind::kill ? "Killed" : "Failed") +
                                  "Share" + std::to_string(std::get<1>(param.param));
                         });

}  // namespace
}  // namespace pull
