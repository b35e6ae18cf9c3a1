#include "platform/process.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/windows/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

// The system splits its own wide command line; argc and argv carry the
// same words in the ANSI code page, which loses characters.
std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(words[i]));
  LocalFree(words);
  return args;
}

result<std::size_t> write_standard_output(std::string_view bytes) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 0xFFFFFFFF));
    DWORD n = 0;
    if (!WriteFile(out, bytes.data() + written, want, &n, nullptr)) {
      return fail(os_error("write", "/dev/stdout", GetLastError()));
    }
    written += n;
  }
  return written;
}

// Standard output is written unbuffered, so nothing is left to flush.
void exit_process(int status) { std::exit(status); }

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(128, L'\0');
  for (;;) {
    // An empty value also gives 0, without setting an error.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // A buffer too small gives the size needed, the terminating null included.
    if (n < value.size()) {
      value.resize(n);
      return to_utf8(value);
    }
    value.resize(n);
  }
}

result<std::uint32_t> random_number() {
  std::uint32_t v = 0;
  const NTSTATUS s =
      BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (s < 0) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(s), 16).ptr;
    return fail(error("BCryptGenRandom: status 0x" + std::string(digits, end)));
  }
  return v;
}

// The threads share the process heap already.
unsigned available_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    unsigned allowed = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++allowed;
    return allowed;
  }
  // A process spread over several processor groups has no one mask.
  return std::max(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), DWORD{1});
}

void use_one_heap() {}

// The process heap decommits large free blocks by itself.
void release_free_memory() {}

}  // namespace pull::platform
