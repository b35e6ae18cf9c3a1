/*
 * Creates and removes temporary directories, starts child programs with posix_spawnp and gathers
 * their standard output, and builds the git and pull runners on top of that. run is the one path
 * to a process: shell, git and run_pull each build an argument vector and pass it to run. On its
 * first call, git sets fixed identities, dates and configuration isolation in this process's
 * environment. Every later child inherits these through environ. File and string helpers round out
 * the tests' toolkit.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/child_guard.hpp"
#include "support/wine.hpp"

extern char** environ;

namespace pull::testing {

// mkdtemp fills in the XXXXXX of the buffer in place and creates the directory. The filled-in name
// is what path_ keeps.
temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pull-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Errors go to ec instead of being thrown, because a destructor that throws would end the program.
// A failure just stops the walk or the removal.
temp_dir::~temp_dir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Owner rwx is added to each directory so its entries can be listed and removed. Symbolic
    // links are skipped, so no permission change reaches a link's target outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

command_result run(const std::vector<std::string>& argv, const std::string& directory,
                   const std::optional<std::string>& input) {
  // The input comes from a file, which the program may read as far as it
  // likes.
  std::optional<temp_dir> input_dir;
  // input_dir lives until run returns, so the input file stays in place while the child reads it
  // and is removed afterwards.
  std::string input_file;
  if (input) {
    input_file = input_dir.emplace() / "input";
    write_file(input_file, *input);
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The input file is opened in the child as its standard input. Without an input, the child
  // shares this process's standard input.
  if (input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // Closing both pipe ends in the child after the dup2 leaves its standard output as the child's
  // only copy of the write end.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  // An empty directory leaves the child in this process's working directory.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks args[0] up on PATH and hands the child this process's environment,
  // including the variables that git sets.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent closes its own write end right after the spawn. Otherwise the read loop would never
  // reach end of file, because a write end would stay open in this process.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  command_result result;
  // On a failed start, the read end is closed before throwing, so the pipe does not stay open.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  child_guard child(pid);
  char buffer[4096];
  // Output is read to end of file before the wait. Otherwise a child that filled the pipe would
  // block while the parent waited for it.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    // A read interrupted by a signal is retried. Zero means end of file, and any other failure
    // also ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  result.exit_status = child.wait();
  result.peak_kib = child.peak_kib();
  return result;
}

std::string shell(const std::string& directory, const std::string& command) {
  const command_result r = run({"sh", "-c", command}, directory);
  // ADD_FAILURE marks the test failed but lets it go on, and the output is still returned.
  if (r.exit_status != 0) ADD_FAILURE() << "exit status " << r.exit_status << ": " << command;
  return r.output;
}

std::string git(const std::string& directory, const std::vector<std::string>& args) {
  // The static initializer runs once, on the first call. setenv with 1 overwrites whatever the
  // outer environment had. GIT_CONFIG_NOSYSTEM and GIT_CONFIG_GLOBAL=/dev/null keep system and
  // user configuration out of every git child.
  static const bool environment_set = [] {
    ::setenv("GIT_AUTHOR_NAME", "A U Thor", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "author@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "C O Mitter", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "committer@example.com", 1);
    ::setenv("GIT_AUTHOR_DATE", "1700000000 +0100", 1);
    ::setenv("GIT_COMMITTER_DATE", "1700000000 +0100", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    return true;
  }();
  (void)environment_set;
  // No housekeeping in the background of a test: it only costs time.
  std::vector<std::string> argv{"git", "-c", "init.defaultBranch=master", "-c", "protocol.file.allow=always",
                                "-c", "gc.auto=0", "-c", "maintenance.auto=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  command_result r = run(argv, directory);
  // EXPECT_EQ records a failure without stopping the test, and the output is returned either way.
  EXPECT_EQ(r.exit_status, 0) << "git failed in " << directory;
  return r.output;
}

command_result run_pull(const std::vector<std::string>& args, const std::string& directory) {
  std::vector<std::string> argv{PULL_BINARY};
  // Under Wine, the Windows program named in PULL_TEST_WINDOWS_PULL runs through wine in place of
  // PULL_BINARY. under_wine holds only when that variable is set and not empty.
  if (under_wine()) argv = {"wine", std::getenv("PULL_TEST_WINDOWS_PULL")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, directory);
}

void write_file(const std::string& path, const std::string& content) {
  // Missing parent directories are made first. The file is opened binary and truncated, so the
  // content is written byte for byte.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream state is checked after the write, which catches a failed open as well as a failed
  // write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Only line feeds are removed; a trailing carriage return or space stays.
std::string trim(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // Each search restarts after the inserted text, so a `to` that contains `from` is not replaced
  // again. For example, replacing "a" by "aa" in "aa" gives "aaaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // Streaming the whole rdbuf of a binary stream keeps every byte, zero bytes and carriage returns
  // included.
  s << in.rdbuf();
  return s.str();
}

bool path_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace pull::testing
