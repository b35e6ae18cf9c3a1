// The built binary stopped part way, by a kill or by a signal, and run
// again: the second run ends where `git pull --ff-only` ends. A signal while
// the reset writes waits for the next safe point; one during the fetch ends
// the run at once with nothing moved; a second run meanwhile is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_lines.hpp"
#include "support/copy_behind.hpp"
#include "support/stat_data.hpp"
#include "support/test_support.hpp"
#include "support/working_copy_state.hpp"

namespace pull::testing {
namespace {

namespace fs = std::filesystem;

// Waits until the condition holds, for at most a minute.
bool wait_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool any_temporary_pack(const std::string& wc) {
  for (const auto& e : fs::directory_iterator(wc + "/.git/objects/pack")) {
    if (e.path().filename().string().starts_with("tmp_pack_") && fs::file_size(e.path()) > 0) return true;
  }
  return false;
}

// The binary running on a working copy, its standard output in a file.
class background_pull {
 public:
  background_pull(const std::string& wc, const std::string& output, const std::string& path_variable = "")
      : output_(output) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      if (!path_variable.empty()) ::setenv("PATH", path_variable.c_str(), 1);
      ::execl(PULL_BINARY, PULL_BINARY, wc.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~background_pull() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }

  void signal(int number) const { ::kill(pid_, number); }
  bool running() {
    if (waited_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    waited_ = true;
    exit_status_ = status;
    return false;
  }
  // The exit status, or 128 and the signal that ended it.
  int wait() {
    if (!waited_) {
      ::waitpid(pid_, &exit_status_, 0);
      waited_ = true;
    }
    return WIFEXITED(exit_status_) ? WEXITSTATUS(exit_status_) : 128 + WTERMSIG(exit_status_);
  }
  std::string output() const { return read_file(output_); }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int exit_status_ = 0;
  std::string output_;
};

// An upstream whose second commit changes a few thousand files, a working
// copy cloned at the first, and what `git pull --ff-only` makes of it.
class InterruptedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new temp_dir;
    expected = new working_copy_state(make_copy_one_commit_behind(
        *dir, "for d in $(seq 1 30); do mkdir d$d; for f in $(seq 1 100); do echo \"$d $f\" > d$d/f$f; done; done",
        "for d in $(seq 1 30); do for f in $(seq 1 50); do echo changed >> d$d/f$f; done; rm d$d/f99 d$d/f100;"
        " mkdir -p n$d; for f in $(seq 1 20); do echo \"new $d $f\" > n$d/g$f; done; done"
        " && head -c 1500000 /dev/urandom > noise"));
  }

  static void TearDownTestSuite() {
    delete expected;
    delete dir;
  }

  static std::string fresh_copy(const std::string& name) { return fresh_copy_of_template(*dir, name); }

  // A PATH whose git-upload-pack passes what the real one writes in its
  // first 40 writes (the advertisement and the start of the pack) and then
  // holds the rest until the file `go(name)` exists (at most a minute). A
  // test ends the hold with release(name), and so ends the program once the
  // pull it answered has gone.
  std::string held_upload_pack(const std::string& name) {
    const std::string bin = *dir / (name + "-bin");
    fs::create_directories(bin);
    const std::string real = trim(git(dir->path(), {"--exec-path"})) + "/git-upload-pack";
    write_file(bin + "/git-upload-pack",
               "#!/bin/sh\n\"" + real + "\" \"$@\" | { dd bs=4096 count=40 2>/dev/null; i=0; while [ ! -e \"" +
                   go(name) + "\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done; exec cat; }\n");
    fs::permissions(bin + "/git-upload-pack", fs::perms(0755));
    fs::remove(go(name));
    return bin + ":" + std::getenv("PATH");
  }
  std::string go(const std::string& name) const { return *dir / (name + ".go"); }
  void release(const std::string& name) const { write_file(go(name), ""); }

  // The run again, to its end, as it would be started by hand; where the
  // first run got to its end before it was stopped, nothing is left to do.
  void expect_finished_by_the_next_run(const std::string& wc, bool first_completed = false) {
    const command_result again = run_pull({wc});
    if (first_completed) {
      EXPECT_TRUE(again.output.ends_with(red("error: already up-to-date"))) << again.output;
    } else {
      EXPECT_EQ(again.exit_status, 0) << again.output;
      EXPECT_NE(again.output.find("commit " + expected->head + "\n"), std::string::npos) << again.output;
    }
    EXPECT_EQ(state_of(wc), *expected);
    EXPECT_EQ(entries_with_stale_stat_data(wc), std::vector<std::string>{});
    EXPECT_TRUE(git_status_keeps_the_index(wc));
    EXPECT_EQ(run_files_left(wc), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(wc + "/.git/pull-in-progress"));
    const auto fsck = run({"git", "-C", wc, "fsck", "--no-progress"});
    EXPECT_EQ(fsck.exit_status, 0) << fsck.output;
  }

  static temp_dir* dir;
  static working_copy_state* expected;
};

temp_dir* InterruptedRun::dir = nullptr;
working_copy_state* InterruptedRun::expected = nullptr;

// Killed at moments spread over the reset: the record of the reset is there
// from its first change to its last.
TEST_F(InterruptedRun, KilledDuringTheResetAndRunAgain) {
  int killed_midway = 0;
  for (const int delay_us : {0, 500, 1000, 2000, 4000, 8000, 16000, 32000, 64000}) {
    SCOPED_TRACE("killed " + std::to_string(delay_us) + " microseconds into the reset");
    const std::string wc = fresh_copy("killed");
    background_pull running(wc, *dir / "killed.out");
    ASSERT_TRUE(wait_until([&] { return fs::exists(wc + "/.git/pull-in-progress") || !running.running(); }));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    running.signal(SIGKILL);
    const int status = running.wait();
    if (status == 128 + SIGKILL && fs::exists(wc + "/.git/pull-in-progress")) ++killed_midway;
    expect_finished_by_the_next_run(wc, status == 0);
    if (HasFailure()) break;
  }
  EXPECT_GT(killed_midway, 2);
}

// A signal while the reset writes: the run stops at the next change with its
// line; the next run finishes.
TEST_F(InterruptedRun, SignalledDuringTheResetStopsAtTheNextChange) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(number));
    const std::string wc = fresh_copy("signalled");
    background_pull running(wc, *dir / "signalled.out");
    ASSERT_TRUE(wait_until([&] { return fs::exists(wc + "/.git/pull-in-progress") || !running.running(); }));
    running.signal(number);
    const int status = running.wait();
    const std::string output = running.output();
    if (status == 0) {
      ADD_FAILURE() << "the reset ended before the signal came";
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(output.ends_with(red("error: interrupted: run pull again to finish updating the working copy")))
          << output;
      EXPECT_TRUE(fs::exists(wc + "/.git/pull-in-progress"));
      EXPECT_EQ(run_files_left(wc), std::vector<std::string>{});
    }
    expect_finished_by_the_next_run(wc);
  }
}

// A signal while the pack arrives: the run ends at once, its temporary pack
// removed, no reference moved.
TEST_F(InterruptedRun, SignalledDuringTheFetchEndsAtOnceWithNothingMoved) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(number));
    const std::string held = "fetching-" + std::to_string(number);
    const std::string path_variable = held_upload_pack(held);
    const std::string wc = fresh_copy("fetching");
    const std::string references_before = git(wc, {"for-each-ref"});
    background_pull running(wc, *dir / "fetching.out", path_variable);
    ASSERT_TRUE(wait_until([&] { return any_temporary_pack(wc) || !running.running(); }));
    running.signal(number);
    EXPECT_EQ(running.wait(), 1);
    EXPECT_TRUE(running.output().ends_with(red("error: interrupted"))) << running.output();
    EXPECT_EQ(run_files_left(wc), std::vector<std::string>{});
    EXPECT_EQ(git(wc, {"for-each-ref"}), references_before);
    EXPECT_EQ(git(wc, {"status", "--porcelain"}), "");
    release(held);
  }
}

// While one run holds the lock, a second is refused at once and changes
// nothing; the first then completes.
TEST_F(InterruptedRun, ASecondRunMeanwhileIsRefused) {
  const std::string path_variable = held_upload_pack("two-runs");
  const std::string wc = fresh_copy("two-runs");
  background_pull first(wc, *dir / "first.out", path_variable);
  ASSERT_TRUE(wait_until([&] { return any_temporary_pack(wc) || !first.running(); }));
  const std::string references_before = git(wc, {"for-each-ref"});
  const command_result second = run_pull({wc});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_TRUE(second.output.ends_with(
      red("error: another pull is running in this repository (" + wc + "/.git/pull.lock is locked)")))
      << second.output;
  EXPECT_EQ(git(wc, {"for-each-ref"}), references_before);
  release("two-runs");
  EXPECT_EQ(first.wait(), 0) << first.output();
  EXPECT_EQ(state_of(wc), *expected);
  EXPECT_EQ(run_files_left(wc), std::vector<std::string>{});
}

// A directory the reset would write into that the system refuses (here a
// read-only mount): found before anything moves; once it is writable again
// the pull goes through.
TEST_F(InterruptedRun, AReadOnlyDirectoryIsFoundBeforeAnythingMoves) {
  if (run({"unshare", "-m", "true"}).exit_status != 0) GTEST_SKIP() << "no private mount namespace here";
  const std::string wc = fresh_copy("read-only");
  const std::string head_before = read_file(wc + "/.git/refs/heads/master");
  const std::string index_before = read_file(wc + "/.git/index");
  const command_result refused =
      run({"unshare", "-m", "--propagation", "private", "sh", "-c",
           "mount --bind \"$0/d7\" \"$0/d7\" && mount -o remount,bind,ro \"$0/d7\" && exec \"$1\" \"$0\"", wc,
           PULL_BINARY});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(refused.output.ends_with(red("error: access " + wc + "/d7: Read-only file system"))) << refused.output;
  EXPECT_EQ(read_file(wc + "/.git/refs/heads/master"), head_before);
  EXPECT_EQ(read_file(wc + "/.git/index"), index_before);
  EXPECT_FALSE(fs::exists(wc + "/.git/pull-in-progress"));
  EXPECT_EQ(git(wc, {"status", "--porcelain"}), "");
  expect_finished_by_the_next_run(wc);
}

}  // namespace
}  // namespace pull::testing
