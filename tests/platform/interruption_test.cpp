// Interruptions delivered by signal to the probe program: before they are
// held, the process removes the files noted for removal, prints its line and
// exits 1 at once; once held, the run goes on and ends as it would have.
#include "platform/interruption.hpp"

#include <signal.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/probe_process.hpp"
#include "support/test_support.hpp"

namespace pull::platform {
namespace {

using pull::testing::path_exists;
using pull::testing::temp_dir;
using pull::testing::write_file;

TEST(Interruptions, EndTheRunAtOnceUntilHeldThenAreOnlyNoted) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool hold : {false, true}) {
      SCOPED_TRACE(std::string(::strsignal(signal)) + (hold ? ", held" : ", not held"));
      temp_dir dir;
      write_file(dir / "temporary", "x");
      write_file(dir / "kept", "x");
      probe_process probe({"interrupt", dir / "temporary", dir / "kept", hold ? "hold" : "no-hold"});
      ASSERT_EQ(probe.read_line(), "ready");
      ASSERT_EQ(::kill(probe.pid(), signal), 0);
      if (hold) probe.write_line("go on");
      EXPECT_EQ(probe.read_rest(), hold ? "requested\n" : "interrupted\n");
      EXPECT_EQ(probe.wait(), hold ? 0 : 1);
      EXPECT_EQ(path_exists(dir / "temporary"), hold);
      // Its removal ended before the signal came.
      EXPECT_TRUE(path_exists(dir / "kept"));
    }
  }
}

// As nohup has it: the signal ignored when the probe starts stays ignored.
TEST(Interruptions, IgnoredAtTheStartStayIgnored) {
  temp_dir dir;
  write_file(dir / "temporary", "x");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  probe_process probe({"interrupt", dir / "temporary", dir / "kept", "no-hold"}, {SIGHUP});
  ASSERT_EQ(::sigaction(SIGHUP, &before, nullptr), 0);
  ASSERT_EQ(probe.read_line(), "ready");
  ASSERT_EQ(::kill(probe.pid(), SIGHUP), 0);
  probe.write_line("go on");
  EXPECT_EQ(probe.read_line(), "still here");
  ASSERT_EQ(::kill(probe.pid(), SIGINT), 0);
  EXPECT_EQ(probe.read_rest(), "interrupted\n");
  EXPECT_EQ(probe.wait(), 1);
}

}  // namespace
}  // namespace pull::platform
