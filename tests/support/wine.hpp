// Running the end-to-end tests against pull.exe under Wine: set up by
// scripts/wine-tests, which names the program in PULL_TEST_WINDOWS_PULL.
#pragma once

#include <string>

namespace pull::testing {

// Whether run_pull starts pull.exe under Wine instead of the native binary.
bool under_wine();

// The path as the pull under test takes it: under Wine the Windows form on
// drive Z: ("/tmp/x" gives "Z:\tmp\x"), else the path unchanged.
std::string os_path(const std::string& path);

}  // namespace pull::testing
