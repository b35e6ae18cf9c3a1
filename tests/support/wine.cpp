/*
 * Decides from PULL_TEST_WINDOWS_PULL whether tests run under Wine, and there turns absolute POSIX
 * paths into their Z: drive form.
 */
#include "support/wine.hpp"

#include <cstdlib>

namespace pull::testing {

bool under_wine() {
  const char* program = std::getenv("PULL_TEST_WINDOWS_PULL");
  return program != nullptr && *program != '\0';
}

std::string os_path(const std::string& path) {
  if (!under_wine() || !path.starts_with("/")) return path;
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace pull::testing
