/*
 * Opens a byte stream to a running SSH agent: Pageant when its window exists, else the OpenSSH
 * agent's named pipe. For Pageant, each write hands one framed request to the Pageant window
 * through a named shared-memory block and a WM_COPYDATA message carrying that block's name, and
 * reads then give out the framed reply found in the block. For the pipe, reads and writes are
 * overlapped I/O on one event, and a read waiting for a reply is cancelled once the reply limit,
 * counted from the last write, passes. A zero reply limit means no limit on either path.
 */
#include "platform/ssh_agent_stream.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/byte_cursor.hpp"
#include "platform/wait_limits.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace pull::platform {

namespace {

constexpr std::size_t max_pageant_request = 8192;
// With its 4-byte length prefix, a reply of this length fills 8192 bytes, within the 8196-byte
// mapped block.
constexpr std::uint32_t max_pageant_reply_length = 8188;
constexpr DWORD pageant_block_size = 8196;
constexpr ULONG_PTR pageant_copydata_id = 0x804e50ba;
// Pause between attempts while the agent pipe is busy.
constexpr auto pipe_busy_retry = std::chrono::milliseconds(10);
constexpr const wchar_t* agent_pipe = L"\\\\.\\pipe\\openssh-ssh-agent";

using clock_type = std::chrono::steady_clock;

// One Pageant exchange at a time in the whole process.
std::mutex pageant_lock;

HWND find_pageant() { return FindWindowW(L"Pageant", L"Pageant"); }

error sending_failed() { return error("error sending message"); }

// A framed request handed to Pageant through shared memory; gives the
// framed reply, which must come within the limit (zero: no limit).
result<std::string> pageant_exchange(std::string_view request, std::chrono::milliseconds reply_limit) {
  if (request.size() > max_pageant_request) return fail("message too long");
  // A request is a 4-byte big-endian length followed by exactly that many bytes; e.g. 00 00 00 05
  // plus five bytes is 9 bytes in all and passes, while 9 bytes claiming 6 fail.
  if (request.size() < 4 ||
      big_endian_value(request.substr(0, 4)) + 4 != request.size()) {
    return fail("invalid message format");
  }
  // Held until the function returns, so a second thread waits instead of starting its own
  // exchange.
  const std::lock_guard<std::mutex> hold(pageant_lock);
  const HWND window = find_pageant();
  if (window == nullptr) return fail("pageant process not found");
  char name[32];
  // The mapping's name carries the calling thread's id as eight hex digits; Pageant is sent this
  // name, not the data itself.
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
  // The count includes the name's terminating null.
  data.cbData = static_cast<DWORD>(std::strlen(name) + 1);
  data.lpData = name;
  LRESULT answered = 0;
  if (reply_limit.count() > 0) {
    // The message waits for Pageant to answer, at most the limit.
    DWORD_PTR outcome = 0;
    // Limits above the largest positive 32-bit value are cut to it, so the UINT cast cannot wrap.
    const UINT limit = static_cast<UINT>(std::min<long long>(reply_limit.count(), 0x7fffffff));
    if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK, limit, &outcome) ==
        0) {
      const DWORD code = GetLastError();
      release();
      // Only a timeout becomes the agent-silence error naming the limit; any other send failure is
      // the generic send error.
      if (code == ERROR_TIMEOUT) return fail(agent_silence("pageant", reply_limit));
      return fail(sending_failed());
    }
    answered = static_cast<LRESULT>(outcome);
  } else {
    answered = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }
  // A zero answer means Pageant did not handle the request, and the block holds no reply to read.
  if (answered == 0) {
    release();
    return fail(sending_failed());
  }
  const auto* block = static_cast<const char*>(view);
  // The reply is read back from the start of the same block, length first.
  const auto length = static_cast<std::uint32_t>(big_endian_value(std::string_view(block, 4)));
  // The check keeps 4 plus the length within the mapped block before it is copied.
  if (length > max_pageant_reply_length) {
    release();
    return fail("response too long");
  }
  // The copy keeps the length prefix, so callers get the reply framed as the request was.
  std::string reply(block, std::size_t{4} + length);
  release();
  return reply;
}

// Pageant holds nothing open: each write is one exchange, whose reply the
// reads then give.
class pageant_stream final : public agent_stream {
 public:
  explicit pageant_stream(std::chrono::milliseconds reply_limit) : reply_limit_(reply_limit) {}

  result<std::size_t> read(std::span<char> buffer) override {
    // Reads hand out the stored reply piece by piece; once taken_ reaches its end, and before any
    // write, they give 0.
    const std::size_t n = std::min(buffer.size(), reply_.size() - taken_);
    std::memcpy(buffer.data(), reply_.data() + taken_, n);
    taken_ += n;
    return n;
  }

  status write(std::string_view bytes) override {
    // Each write replaces the stored reply with the new exchange's reply and restarts reading at
    // its start.
    TRY_ASSIGN(reply_, pageant_exchange(bytes, reply_limit_));
    taken_ = 0;
    return {};
  }

 private:
  std::chrono::milliseconds reply_limit_;
  std::string reply_;
  std::size_t taken_ = 0;
};

// The OpenSSH agent's named pipe, in overlapped mode. A message pipe is
// read as a stream of bytes.
class pipe_stream final : public agent_stream {
 public:
  // The event is manual-reset and starts unsignalled; when it cannot be created, waits fall back
  // to the pipe handle itself. The destructor closes the pipe, which this object owns.
  pipe_stream(HANDLE pipe, std::chrono::milliseconds reply_limit)
      : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), reply_limit_(reply_limit),
        deadline_(clock_type::now() + reply_limit) {}
  ~pipe_stream() override {
    CloseHandle(pipe_);
    if (event_ != nullptr) CloseHandle(event_);
  }

  result<std::size_t> read(std::span<char> buffer) override {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    DWORD done = 0;
    // At most 1 GiB per call, so the count fits in a DWORD.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    BOOL ok = ReadFile(pipe_, buffer.data(), wanted, nullptr, &overlapped);
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    // Only a pending read with a limit is timed; any other pending read is waited for without
    // bound below.
    if (code == ERROR_IO_PENDING && reply_limit_.count() > 0 && !reply_in_time(overlapped)) {
      // Cancelled; a read that completed meanwhile still counts.
      ok = GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
      code = ok ? ERROR_SUCCESS : GetLastError();
      // ERROR_MORE_DATA means the pipe message is longer than the buffer; the bytes read still
      // count and the rest comes with later reads.
      if ((code == ERROR_SUCCESS || code == ERROR_MORE_DATA) && done > 0) return static_cast<std::size_t>(done);
      return fail(agent_silence("read \\\\.\\pipe\\openssh-ssh-agent", reply_limit_));
    }
    if (code == ERROR_IO_PENDING || code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
      ok = GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
      code = ok ? ERROR_SUCCESS : GetLastError();
    }
    if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) return static_cast<std::size_t>(done);
    // A broken pipe reads as the end of the stream, 0 bytes.
    if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(os_error("read", "\\\\.\\pipe\\openssh-ssh-agent", code));
  }

  status write(std::string_view bytes) override {
    // Loops until every byte is written, each call waiting for its overlapped write to finish
    // before the next starts.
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
    // The reply's time runs from the request.
    deadline_ = clock_type::now() + reply_limit_;
    return {};
  }

 private:
  // Waits for the pending read until the reply's deadline; when it passes,
  // cancels the read and gives false.
  bool reply_in_time(OVERLAPPED& overlapped) {
    // Rounded up, so a fraction of a millisecond left still waits 1 ms; a deadline already past
    // gives a zero-length check.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_type::now());
    const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), 0x7fffffff));
    if (WaitForSingleObject(event_ != nullptr ? event_ : pipe_, wait) == WAIT_OBJECT_0) return true;
    // Cancelled here; the caller then collects the read's final state, which may still hold data.
    CancelIoEx(pipe_, &overlapped);
    return false;
  }

  HANDLE pipe_;
  HANDLE event_;
  std::chrono::milliseconds reply_limit_;
  clock_type::time_point deadline_;
};

result<std::unique_ptr<agent_stream>> dial_agent_pipe(const wchar_t* name, std::chrono::milliseconds reply_limit) {
  // A busy pipe is retried every 10 ms until agent_pipe_busy_wait passes, after which opening
  // fails.
  const auto deadline = std::chrono::steady_clock::now() + agent_pipe_busy_wait;
  for (;;) {
    // SECURITY_ANONYMOUS keeps the agent from impersonating the caller.
    const HANDLE pipe = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      DWORD flags = 0;
      GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr);
      return std::unique_ptr<agent_stream>(new pipe_stream(pipe, reply_limit));
    }
    const DWORD code = GetLastError();
    // Any error other than busy ends the attempt at once.
    if (code != ERROR_PIPE_BUSY) return fail(os_error("open", "\\\\.\\pipe\\openssh-ssh-agent", code));
    if (std::chrono::steady_clock::now() >= deadline) return fail("timed out opening the agent pipe");
    std::this_thread::sleep_for(pipe_busy_retry);
  }
}

}  // namespace

result<std::unique_ptr<agent_stream>> open_agent_stream(std::chrono::milliseconds reply_limit) {
  // Pageant is used whenever its window exists; the pipe only otherwise. Each exchange looks the
  // window up again.
  if (find_pageant() != nullptr) return std::unique_ptr<agent_stream>(new pageant_stream(reply_limit));
  return dial_agent_pipe(agent_pipe, reply_limit);
}

}  // namespace pull::platform
