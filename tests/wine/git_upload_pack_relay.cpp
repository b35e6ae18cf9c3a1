// git-upload-pack.exe for the tests under Wine. A Linux program started by a
// Windows one under Wine gets none of the pipes it is given, so the tests put
// this Windows program first on the Wine PATH in place of git's own. It
// connects to the test's git daemon on 127.0.0.1 (port in the environment
// variable PULL_TEST_DAEMON_PORT), asks it for the repository at the path it
// was given, and from then on copies its standard input to the connection
// and the connection to its standard output, so that the pull sees what
// git-upload-pack itself would have printed.
//
// The path: a Unix path as it stands; a Windows path, made absolute, on
// drive Z: (Wine's view of the Unix root) with its backslashes turned into
// slashes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "git-upload-pack relay: %s (error %lu)\n", what, GetLastError());
  return 128;
}

std::string unix_path(const std::string& given) {
  if (given.starts_with("/")) return given;
  char full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(given.c_str(), sizeof full, full, nullptr);
  std::string path = n > 0 && n < sizeof full ? std::string(full, n) : given;
  if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string pkt_line(const std::string& payload) {
  char length[5];
  std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(payload.size() + 4));
  return length + payload;
}

bool send_all(SOCKET s, const char* data, int size) {
  while (size > 0) {
    const int n = send(s, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

// Standard input to the connection, then the end of the sending side.
DWORD WINAPI copy_input(void* connection) {
  const SOCKET s = reinterpret_cast<SOCKET>(connection);
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    if (!send_all(s, buffer, static_cast<int>(n))) break;
  }
  shutdown(s, SD_SEND);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: git-upload-pack <directory>\n");
    return 129;
  }
  const char* port = std::getenv("PULL_TEST_DAEMON_PORT");
  if (port == nullptr) {
    std::fprintf(stderr, "git-upload-pack relay: PULL_TEST_DAEMON_PORT is not set\n");
    return 128;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("WSAStartup");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("127.0.0.1", port, &hints, &found) != 0) return fail("getaddrinfo");
  const SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s == INVALID_SOCKET || connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
    return fail("connect");
  }
  freeaddrinfo(found);

  const std::string request = pkt_line("git-upload-pack " + unix_path(argv[1]) + std::string("\0host=127.0.0.1\0", 16));
  if (!send_all(s, request.data(), static_cast<int>(request.size()))) return fail("send");

  const HANDLE input_thread = CreateThread(nullptr, 0, copy_input, reinterpret_cast<void*>(s), 0, nullptr);
  if (input_thread == nullptr) return fail("CreateThread");
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[65536];
  for (;;) {
    const int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    DWORD written = 0;
    for (int at = 0; at < n; at += static_cast<int>(written)) {
      if (!WriteFile(out, buffer + at, static_cast<DWORD>(n - at), &written, nullptr)) return 0;
    }
  }
  // The daemon has finished; the pull may still be writing, which no one reads any more.
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  ExitProcess(0);
}
