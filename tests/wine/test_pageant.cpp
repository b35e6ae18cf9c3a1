// A stand-in for Pageant under Wine: a window of class and title "Pageant"
// that answers WM_COPYDATA requests through the named shared memory, for
// two minutes at most (with the argument "silent", it takes each message and
// answers none for a minute). It prints "ready" once its own FindWindowW
// finds the window, so that a caller waits for that rather than for a while.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "test_agent_replies.hpp"

namespace {

constexpr ULONG_PTR pageant_copydata_id = 0x804e50ba;
bool silent = false;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data->dwData != pageant_copydata_id) return 0;
    if (silent) {
      Sleep(60000);
      return 0;
    }
    const std::string name(static_cast<const char*>(data->lpData));
    const HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (mapping == nullptr) return 0;
    auto* block = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (block == nullptr) {
      CloseHandle(mapping);
      return 0;
    }
    const std::uint32_t length = (std::uint32_t{block[0]} << 24) | (std::uint32_t{block[1]} << 16) |
                                 (std::uint32_t{block[2]} << 8) | block[3];
    const std::string body(reinterpret_cast<const char*>(block) + 4, length);
    const std::string reply = pull::testing::agent_reply(body, "pageant key");
    std::memcpy(block, reply.data(), reply.size());
    UnmapViewOfFile(block);
    CloseHandle(mapping);
    return 1;
  }
  if (message == WM_TIMER) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  silent = argc > 1 && std::string(argv[1]) == "silent";
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"Pageant";
  if (RegisterClassW(&window_class) == 0) return 1;
  const HWND window = CreateWindowExW(0, L"Pageant", L"Pageant", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                      window_class.hInstance, nullptr);
  if (window == nullptr) return 1;
  if (FindWindowW(L"Pageant", L"Pageant") != window) return 2;
  SetTimer(window, 1, 120000, nullptr);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
