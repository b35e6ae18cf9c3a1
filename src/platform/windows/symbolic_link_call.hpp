// The system call that makes a symbolic link, reached through a pointer
// that a test of the Windows side may replace: it can then see the refusal
// for lack of privilege (ERROR_PRIVILEGE_NOT_HELD), which Wine never gives.
#pragma once

#include <windows.h>

namespace pull::platform {

using symbolic_link_call = BOOLEAN(APIENTRY*)(LPCWSTR link, LPCWSTR target, DWORD flags);

// CreateSymbolicLinkW unless a test replaced it.
extern symbolic_link_call create_symbolic_link_call;

}  // namespace pull::platform
