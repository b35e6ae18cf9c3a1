#include "platform/interruption.hpp"

#include <windows.h>

#include "platform/file_system.hpp"
#include "platform/interruption_gate.hpp"
#include "platform/removal_table.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

namespace {

interruption_gate gate;
removal_table<wchar_t, max_path_length + 1> removals;
// Set before the handler is installed, then only read.
std::string interruption_line;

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

void remove_registered_files() {
  removals.remove_all([](const wchar_t* path) { DeleteFileW(path); });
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
  if (!gate.note_if_held()) {
    remove_registered_files();
    write_line();
    TerminateProcess(GetCurrentProcess(), 1);
  }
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

void hold_interruptions() { gate.hold(); }

bool interruption_requested() { return gate.requested(); }

void remove_files_for_interruption() { remove_registered_files(); }

removal_on_interruption::removal_on_interruption(const std::string& path) : slot_(removals.add(to_wide(path))) {}

removal_on_interruption::~removal_on_interruption() { removals.release(slot_); }

}  // namespace pull::platform
