#include "platform/interruption.hpp"

#include <windows.h>

#include <atomic>

#include "platform/file_system.hpp"
#include "platform/removal_table.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

namespace {

removal_table<wchar_t, max_path_length + 1> removals;
// Set before the handler is installed, then only read.
std::string interruption_line;
std::atomic<bool> held{false};
std::atomic<bool> requested{false};
// Handlers that have started and not yet returned or ended the process.
std::atomic<int> handlers_running{0};

void write_line() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const char* at = interruption_line.data();
  std::size_t left = interruption_line.size();
  while (left > 0) {
    DWORD n = 0;
    if (!WriteFile(out, at, static_cast<DWORD>(left), &n, nullptr) || n == 0) return;
    at += n;
    left -= n;
  }
}

// The system calls this on a thread of its own for each console event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  handlers_running.fetch_add(1);
  if (!held.load()) {
    removals.remove_all([](const wchar_t* path) { DeleteFileW(path); });
    write_line();
    TerminateProcess(GetCurrentProcess(), 1);
  }
  requested.store(true);
  handlers_running.fetch_sub(1);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this returns: the run ends it at its next safe
  // point, or the system after its time-out.
  for (;;) Sleep(INFINITE);
}

}  // namespace

void handle_interruptions(std::string line) {
  interruption_line = std::move(line);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_interruptions() {
  held.store(true);
  // A handler that came before sees no hold, and ends the process.
  while (handlers_running.load() != 0) SwitchToThread();
}

bool interruption_requested() { return requested.load(); }

removal_on_interruption::removal_on_interruption(const std::string& path) : slot_(removals.add(to_wide(path))) {}

removal_on_interruption::~removal_on_interruption() { removals.release(slot_); }

}  // namespace pull::platform
