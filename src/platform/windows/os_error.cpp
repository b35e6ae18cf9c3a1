/*
 * Builds the error value for a failed Windows call: the operation, the path and the system's own
 * text for the code, tagged with an error identity for the few codes that callers test for.
 * system_message asks FormatMessageW for that text and falls back to the bare number when the
 * system gives none.
 */
#include "platform/windows/os_error.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/wide.hpp"

namespace pull::platform {

namespace {

// The system's text for an error code, without the trailing line break.
std::string system_message(std::uint32_t code) {
  wchar_t buffer[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                           sizeof buffer / sizeof buffer[0], nullptr);
  // With no system text, the message still names the code, so no error ever ends in an empty
  // reason.
  if (n == 0) return "winapi error #" + std::to_string(code);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n')) --n;
  return to_utf8(std::wstring_view(buffer, n));
}

}  // namespace

error os_error(std::string_view operation, std::string_view path, std::uint32_t code) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += system_message(code);
  // Any other code gives an error with no identity, known only by its text.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    // A file where a directory is expected, as ENOTDIR elsewhere.
    case ERROR_DIRECTORY:
      return error(std::move(text), errors::not_exist);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return error(std::move(text), errors::exist);
    case ERROR_PRIVILEGE_NOT_HELD:
      return error(std::move(text), errors::privilege_not_held);
    default:
      return error(std::move(text));
  }
}

}  // namespace pull::platform
