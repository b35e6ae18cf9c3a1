/*
 * Gives the current user's account name in the domain-qualified form as UTF-8, or nothing when the
 * system cannot give it.
 */
#include "platform/user_account.hpp"

#define SECURITY_WIN32
#include <windows.h>
#include <security.h>

#include <vector>

#include "platform/windows/wide.hpp"

namespace pull::platform {

std::optional<std::string> account_name() {
  ULONG size = 0;
  GetUserNameExW(NameSamCompatible, nullptr, &size);
  if (size == 0) return std::nullopt;
  // The first call only measured; the second sets size to the name's length.
  std::vector<wchar_t> name(size + 1);
  if (!GetUserNameExW(NameSamCompatible, name.data(), &size)) return std::nullopt;
  return to_utf8(std::wstring_view(name.data(), size));
}

}  // namespace pull::platform
