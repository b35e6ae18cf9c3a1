/*
 * Gives the current user's login name from the passwd entry that getpwuid_r fills into a
 * 16384-byte buffer, or nothing when the lookup fails.
 */
#include "platform/user_account.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace pull::platform {

std::optional<std::string> account_name() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

}  // namespace pull::platform
