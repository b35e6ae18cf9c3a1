#include "platform/ssh_agent_stream.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

namespace {

constexpr std::size_t max_pageant_request = 8192;
constexpr std::uint32_t max_pageant_reply_length = 8188;
constexpr DWORD pageant_block_size = 8196;
constexpr ULONG_PTR pageant_copydata_id = 0x804e50ba;
constexpr auto pipe_deadline = std::chrono::seconds(2);
constexpr auto pipe_busy_retry = std::chrono::milliseconds(10);
constexpr const wchar_t* agent_pipe = L"\\\\.\\pipe\\openssh-ssh-agent";

// One Pageant exchange at a time in the whole process.
std::mutex pageant_lock;

HWND find_pageant() { return FindWindowW(L"Pageant", L"Pageant"); }

std::uint32_t big_endian_u32(const unsigned char* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// A framed request handed to Pageant through shared memory; gives the
// framed reply.
result<std::string> pageant_exchange(std::string_view request) {
  if (request.size() > max_pageant_request) return fail("message too long");
  if (request.size() < 4 ||
      big_endian_u32(reinterpret_cast<const unsigned char*>(request.data())) + std::size_t{4} != request.size()) {
    return fail("invalid message format");
  }
  const std::lock_guard<std::mutex> hold(pageant_lock);
  const HWND window = find_pageant();
  if (window == nullptr) return fail("pageant process not found");
  char name[32];
  std::snprintf(name, sizeof name, "PageantRequest%08lx", static_cast<unsigned long>(GetCurrentThreadId()));
  const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, pageant_block_size,
                                            to_wide(name).c_str());
  if (mapping == nullptr) return fail(os_error("CreateFileMapping", name, GetLastError()));
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  if (view == nullptr) {
    const DWORD code = GetLastError();
    CloseHandle(mapping);
    return fail(os_error("MapViewOfFile", name, code));
  }
  const auto release = [&] {
    UnmapViewOfFile(view);
    CloseHandle(mapping);
  };
  std::memcpy(view, request.data(), request.size());
  COPYDATASTRUCT data{};
  data.dwData = pageant_copydata_id;
  data.cbData = static_cast<DWORD>(std::strlen(name) + 1);
  data.lpData = name;
  const LRESULT answered = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  if (answered == 0) {
    release();
    return fail("error sending message");
  }
  const auto* block = static_cast<const unsigned char*>(view);
  const std::uint32_t length = big_endian_u32(block);
  if (length > max_pageant_reply_length) {
    release();
    return fail("response too long");
  }
  std::string reply(reinterpret_cast<const char*>(block), std::size_t{4} + length);
  release();
  return reply;
}

// Pageant holds nothing open: each write is one exchange, whose reply the
// reads then give.
class pageant_stream final : public agent_stream {
 public:
  result<std::size_t> read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), reply_.size() - taken_);
    std::memcpy(buffer.data(), reply_.data() + taken_, n);
    taken_ += n;
    return n;
  }

  status write(std::string_view bytes) override {
    TRY_ASSIGN(reply_, pageant_exchange(bytes));
    taken_ = 0;
    return {};
  }

 private:
  std::string reply_;
  std::size_t taken_ = 0;
};

// The OpenSSH agent's named pipe, in overlapped mode. A message pipe is
// read as a stream of bytes.
class pipe_stream final : public agent_stream {
 public:
  explicit pipe_stream(HANDLE pipe) : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~pipe_stream() override {
    CloseHandle(pipe_);
    if (event_ != nullptr) CloseHandle(event_);
  }

  result<std::size_t> read(std::span<char> buffer) override {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    DWORD done = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    BOOL ok = ReadFile(pipe_, buffer.data(), wanted, nullptr, &overlapped);
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    if (code == ERROR_IO_PENDING || code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
      ok = GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
      code = ok ? ERROR_SUCCESS : GetLastError();
    }
    if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) return static_cast<std::size_t>(done);
    if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(os_error("read", "\\\\.\\pipe\\openssh-ssh-agent", code));
  }

  status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event_;
      DWORD done = 0;
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      BOOL ok = WriteFile(pipe_, bytes.data(), wanted, nullptr, &overlapped);
      DWORD code = ok ? ERROR_SUCCESS : GetLastError();
      if (code == ERROR_IO_PENDING || code == ERROR_SUCCESS) {
        ok = GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
        code = ok ? ERROR_SUCCESS : GetLastError();
      }
      if (code != ERROR_SUCCESS) return fail(os_error("write", "\\\\.\\pipe\\openssh-ssh-agent", code));
      bytes.remove_prefix(done);
    }
    return {};
  }

 private:
  HANDLE pipe_;
  HANDLE event_;
};

result<std::unique_ptr<agent_stream>> dial_agent_pipe(const wchar_t* name) {
  const auto deadline = std::chrono::steady_clock::now() + pipe_deadline;
  for (;;) {
    const HANDLE pipe = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      DWORD flags = 0;
      GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr);
      return std::unique_ptr<agent_stream>(new pipe_stream(pipe));
    }
    const DWORD code = GetLastError();
    if (code != ERROR_PIPE_BUSY) return fail(os_error("open", "\\\\.\\pipe\\openssh-ssh-agent", code));
    if (std::chrono::steady_clock::now() >= deadline) return fail("timed out opening the agent pipe");
    std::this_thread::sleep_for(pipe_busy_retry);
  }
}

}  // namespace

result<std::unique_ptr<agent_stream>> open_agent_stream() {
  if (find_pageant() != nullptr) return std::unique_ptr<agent_stream>(new pageant_stream());
  return dial_agent_pipe(agent_pipe);
}

}  // namespace pull::platform
