// A stand-in for the OpenSSH agent for Windows under Wine: serves one
// connection on "\\.\pipe\openssh-ssh-agent", answering until it ends (with
// the argument "silent", reading and never answering). It prints "ready"
// once the pipe is there.
#include <windows.h>

#include <cstdio>
#include <string>

#include "test_agent_replies.hpp"

namespace {

bool read_exact(HANDLE pipe, std::string& out, DWORD size) {
  out.assign(size, '\0');
  DWORD done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(pipe, out.data() + done, size - done, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool silent = argc > 1 && std::string(argv[1]) == "silent";
  const HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\openssh-ssh-agent", PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
  for (;;) {
    std::string length, body;
    if (!read_exact(pipe, length, 4)) break;
    const auto* l = reinterpret_cast<const unsigned char*>(length.data());
    const DWORD size = (DWORD{l[0]} << 24) | (DWORD{l[1]} << 16) | (DWORD{l[2]} << 8) | l[3];
    if (!read_exact(pipe, body, size)) break;
    if (silent) continue;
    const std::string reply = pull::testing::agent_reply(body, "pipe key");
    DWORD written = 0;
    if (!WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr)) break;
  }
  CloseHandle(pipe);
  return 0;
}
