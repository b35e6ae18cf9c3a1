// Programs started with pipes, on the POSIX side: /bin/sh scripts as children.
#include "platform/child_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace pull::platform {
namespace {

// Reads until a read returns zero bytes, the end of the stream; a failed read is recorded as a
// test failure, and whatever was read before it is returned.
std::string read_all(byte_reader& reader) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    auto n = reader.read(buffer);
    EXPECT_TRUE(n) << n.error().message();
    if (!n || *n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

// Runs the script with /bin/sh -c. The "sh" after the script becomes $0, so the parameters reach
// the script as $1, $2 and so on. A failed start is recorded and gives nullptr, so the callers'
// ASSERT_TRUE stops the test.
std::unique_ptr<child_process> shell(const std::string& script, const std::vector<std::string>& parameters = {},
                                     const child_options& options = {}) {
  std::vector<std::string> arguments{"-c", script, "sh"};
  arguments.insert(arguments.end(), parameters.begin(), parameters.end());
  auto child = child_process::start("/bin/sh", arguments, options);
  EXPECT_TRUE(child) << child.error().message();
  return child ? std::move(*child) : nullptr;
}

// The third case's text is built with an explicit length of 10, so its trailing NUL byte is kept
// and has to pass through cat unchanged. In the last case the shell kills itself with SIGTERM,
// which gives 128 + 15 = 143.
TEST(ChildProcess, StreamsAndExitStatus) {
  struct {
    const char* script;
    std::string input, output, error_output;
    int exit_status;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", "", "out\n", "err\n", 3},
      {"read line; echo \"got $line\"", "hello\n", "got hello\n", "", 0},
      {"cat; echo end >&2", std::string("two\nlines\0", 10), std::string("two\nlines\0", 10), "end\n", 0},
      {"kill -TERM $$", "", "", "", 128 + 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = shell(c.script);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->input().write(c.input));
    // Closing the input is what lets cat and read see the end of their input, so both streams can
    // reach their end.
    ASSERT_TRUE(child->close_input());
    EXPECT_EQ(read_all(child->output()), c.output);
    ASSERT_NE(child->error_output(), nullptr);
    EXPECT_EQ(read_all(*child->error_output()), c.error_output);
    // A second wait has to give the same status again.
    EXPECT_EQ(child->wait().value(), c.exit_status);
    EXPECT_EQ(child->wait().value(), c.exit_status);
  }
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
  // printf prints each parameter followed by "|". The empty parameter shows as "||", and the
  // quote, the backslash and the two UTF-8 bytes must come out as given, with no quoting layer in
  // between.
  auto child = shell("printf '%s|' \"$@\"", {"a b", "", "c\"d", "\\", "\xc3\xa9"});
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(child->output()), "a b||c\"d|\\|\xc3\xa9|");
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(ChildProcess, InheritsEnvironmentAndDirectory) {
  ASSERT_EQ(::setenv("PULL_CHILD_TEST", "inherited", 1), 0);
  char directory[4096];
  ASSERT_NE(::getcwd(directory, sizeof directory), nullptr);
  // The child takes its copy of the environment when it starts, so the variable can be removed
  // right after the start. pwd -P prints the resolved directory, which is what getcwd gives.
  auto child = shell("echo \"$PULL_CHILD_TEST\"; pwd -P");
  ::unsetenv("PULL_CHILD_TEST");
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(child->output()), "inherited\n" + std::string(directory) + "\n");
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(ChildProcess, TerminateStopsAtOnce) {
  // With exec, sleep takes the shell's place, so terminate reaches the sleeping program itself.
  auto child = shell("exec sleep 100");
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->terminate());
  EXPECT_EQ(read_all(child->output()), "");
  // 128 + 9: the program was ended by SIGKILL. Both a repeated wait and a terminate after the
  // program has ended still succeed.
  EXPECT_EQ(child->wait().value(), 128 + 9);
  EXPECT_EQ(child->wait().value(), 128 + 9);
  EXPECT_TRUE(child->terminate());
}

// "plain" is written with no execute permission, so the start fails with EACCES even though the
// file begins with a #! line. The message has the form "fork/exec <path>: <reason>".
TEST(ChildProcess, StartFailureNamesThePath) {
  pull::testing::temp_dir dir;
  pull::testing::write_file(dir / "plain", "#!/bin/sh\n");
  const struct {
    std::string path, message;
  } cases[] = {
      {dir / "missing", "fork/exec " + (dir / "missing") + ": No such file or directory"},
      {dir / "plain", "fork/exec " + (dir / "plain") + ": Permission denied"},
  };
  for (const auto& c : cases) {
    auto child = child_process::start(c.path, {});
    ASSERT_FALSE(child) << c.path;
    EXPECT_EQ(child.error().message(), c.message);
  }
}

TEST(ChildProcess, NullDevices) {
  // The child's input comes from the null device, so cat ends at once. Its standard error is not
  // piped, so error_output() gives nullptr and "lost" is never seen.
  auto child = shell("cat; echo done; echo lost >&2", {}, {.null_input = true, .null_error = true});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->error_output(), nullptr);
  auto written = child->input().write("x");
  // The input stream object exists even with null_input, but writing to it fails as already
  // closed.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write |1: file already closed");
  EXPECT_EQ(read_all(child->output()), "done\n");
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(ChildProcess, ClosingTwiceIsHarmlessAndEndsTheStream) {
  auto child = shell("exit 0");
  ASSERT_TRUE(child);
  // Each of the three closes is called twice through a pointer to a member function, and both
  // calls must succeed.
  for (auto close : {&child_process::close_input, &child_process::close_output, &child_process::close_error_output}) {
    EXPECT_TRUE(((*child).*close)());
    EXPECT_TRUE(((*child).*close)());
  }
  char buffer[1];
  // Reading after close_output is an error, not an end of stream.
  auto n = child->output().read(buffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "read |0: file already closed");
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(ChildProcess, WritingToAnEndedProgramFails) {
  auto child = shell("exit 0");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait().value(), 0);
  // The program has been waited for, so the pipe has no reader left and the write fails with
  // EPIPE.
  auto written = child->input().write("nobody reads this");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write |1: Broken pipe");
}

// A program that leaves a process of its own holding its standard error: once
// the program has been waited for, a reader of the error stream, waiting in
// another thread, gets what the program wrote and then the end, without
// waiting for that process.
TEST(ChildProcess, TheErrorStreamEndsWithTheProgram) {
  // The background sleep sends its standard output to /dev/null but keeps the shell's standard
  // error. echo $! prints the sleep's process id on the output, which ends as the shell exits.
  auto child = shell("echo before >&2; sleep 60 >/dev/null & echo $!");
  ASSERT_TRUE(child);
  const std::string left = read_all(child->output());
  ASSERT_FALSE(left.empty());
  std::string read;
  std::chrono::steady_clock::time_point ended;
  std::thread reader([&] {
    read = read_all(*child->error_output());
    ended = std::chrono::steady_clock::now();
  });
  // The pause lets the reader thread block in its read before wait is called, so the test covers a
  // reader that is already waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(child->wait().value(), 0);
  const auto waited = std::chrono::steady_clock::now();
  reader.join();
  ::kill(std::stoi(left), SIGKILL);
  EXPECT_EQ(read, "before\n");
  // The limit is far below the sleep's 60 seconds, so the stream must have ended because of the
  // wait and not because the sleep ended.
  EXPECT_LT(ended - waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace pull::platform
