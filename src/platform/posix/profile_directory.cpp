/*
 * Looks up the current user's passwd entry with getpwuid_r and gives its home directory. The
 * buffer starts at sysconf's hint, or 16384 bytes, and is doubled on ERANGE.
 */
#include "platform/profile_directory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pull::platform {

std::optional<std::string> account_profile_directory() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int failure = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // From 16384, six doublings reach 1<<20 bytes; an ERANGE at that size ends the search with
    // nothing.
    if (failure == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (failure != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace pull::platform
