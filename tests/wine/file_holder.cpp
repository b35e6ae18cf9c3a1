// Holds a file open as an editor, an indexer or a virus scanner may: for
// reading, sharing reading and writing but not its deletion, so that the
// system refuses to remove, rename or replace it meanwhile. A directory is
// held the same way.
//   file_holder <path>
// Prints "held" and a line feed once the file is open, and closes it when
// its standard input ends; exit status 1 when the file can't be opened.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) {
    std::fputs("usage: file_holder <path>\n", stderr);
    return 2;
  }
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "file_holder: cannot open %ls (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  // Written to the handle as it stands: the C library's text mode would
  // make the line feed a carriage return and a line feed.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(input, buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  CloseHandle(file);
  return 0;
}
