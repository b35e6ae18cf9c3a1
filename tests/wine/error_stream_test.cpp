// The error stream of a program that leaves a process of its own holding it:
// once the program has ended and been waited for, a reader of the stream on
// another thread gets what the program wrote and then the end, without
// waiting for the process left behind.
//   error_stream_test             runs the check; exit status 0 when it holds
//   error_stream_test child       writes "before" to standard error, starts
//                                 itself as "grandchild" with its standard
//                                 streams, prints that one's process id, ends
//   error_stream_test grandchild  sleeps a minute
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/windows/wide.hpp"

namespace {

int failed(const std::string& what) {
  std::fprintf(stderr, "error_stream_test: %s\n", what.c_str());
  return 1;
}

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

int child() {
  std::fputs("before\n", stderr);
  std::fflush(stderr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line = L"error_stream_test grandchild";
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(own_path().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    return failed("cannot start the grandchild");
  }
  std::printf("%lu\n", static_cast<unsigned long>(started.dwProcessId));
  return 0;
}

std::string read_all(pull::byte_reader& reader) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    auto n = reader.read(buffer);
    if (!n || *n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

int check() {
  using namespace pull;
  auto started = platform::child_process::start(platform::to_utf8(own_path()), {"child"});
  if (!started) return failed(started.error().message());
  platform::child_process& program = **started;
  std::string read;
  std::chrono::steady_clock::time_point ended;
  std::thread reader([&] {
    read = read_all(*program.error_output());
    ended = std::chrono::steady_clock::now();
  });
  // The grandchild holds the output too: its first line is all there is.
  std::string left;
  char c = 0;
  while (program.output().read(std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') left += c;
  auto waited = program.wait();
  const auto waited_at = std::chrono::steady_clock::now();
  reader.join();
  if (const HANDLE grandchild = OpenProcess(PROCESS_TERMINATE, FALSE, std::stoul(left.empty() ? "0" : left))) {
    TerminateProcess(grandchild, 1);
    CloseHandle(grandchild);
  }
  if (!waited || *waited != 0) return failed("the child did not end well");
  if (read != "before\n" && read != "before\r\n") return failed("the error stream held \"" + read + "\"");
  if (ended - waited_at > std::chrono::seconds(5)) return failed("the error stream outlived the program");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "child") return child();
  if (mode == "grandchild") {
    Sleep(60'000);
    return 0;
  }
  const int status = check();
  if (status == 0) std::puts("error stream ended with the program");
  return status;
}
