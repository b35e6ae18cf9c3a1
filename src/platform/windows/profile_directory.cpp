/*
 * Finds the current account's profile directory from the process's token: the first call asks only
 * for the size, the second fills the text, and a failure at any step gives no value.
 */
#include "platform/profile_directory.hpp"

#include <windows.h>
#include <userenv.h>

#include "platform/windows/wide.hpp"

namespace pull::platform {

std::optional<std::string> account_profile_directory() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring path(size, L'\0');
  const BOOL found = size > 0 && GetUserProfileDirectoryW(token, path.data(), &size);
  CloseHandle(token);
  if (!found) return std::nullopt;
  // The size counts the terminating null.
  path.resize(size > 0 ? size - 1 : 0);
  return to_utf8(path);
}

}  // namespace pull::platform
