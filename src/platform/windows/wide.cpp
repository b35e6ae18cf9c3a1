/*
 * Converts between UTF-8 and UTF-16 in two passes of the system converter: the first measures the
 * output, the second fills a string of exactly that size. Empty input gives an empty string
 * without calling the converter.
 */
#include "platform/windows/wide.hpp"

#include <windows.h>

namespace pull::platform {

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int in_len = static_cast<int>(text.size());
  const int out_len = MultiByteToWideChar(CP_UTF8, 0, text.data(), in_len, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(out_len), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), in_len, out.data(), out_len);
  return out;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int in_len = static_cast<int>(text.size());
  const int out_len = WideCharToMultiByte(CP_UTF8, 0, text.data(), in_len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(out_len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), in_len, out.data(), out_len, nullptr, nullptr);
  return out;
}

}  // namespace pull::platform
