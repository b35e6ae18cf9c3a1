/*
 * Runs one SSH "session" channel over an ssh_connection, which the object attaches itself to for
 * its lifetime. The caller's calls open, exec, write_data, read_data, close_input and close send
 * messages and block on the condition variable changed_. handle processes each incoming channel
 * payload under the same mutex, updating state, windows and buffers and then notifying. fail_all
 * records a failure that wakes every waiter. open must succeed first, because the other messages
 * address the server's channel number from the confirmation.
 */
#include "remote/ssh/session_channel.hpp"

#include <algorithm>
#include <cstring>

#include "base/format.hpp"
#include "remote/ssh/messages.hpp"
#include "remote/ssh/ssh_connection.hpp"
#include "remote/ssh/wire.hpp"

namespace pull::ssh {

namespace {

// The only channel this object opens; handle rejects messages for any other recipient.
constexpr std::uint32_t local_id = 0;
constexpr std::uint32_t initial_window = 2097152;
constexpr std::uint32_t max_packet = 32768;
// SSH windows are 32-bit counts, so the server's window may never exceed 2^32 - 1.
constexpr std::uint64_t max_window = 0xffffffffu;
// Bytes already read that are dropped from the front of a stream's buffer.
constexpr std::size_t compact_at = 64 * 1024;

std::string reason_name(std::uint32_t reason) {
  switch (reason) {
    case 1:
      return "administratively prohibited";
    case 2:
      return "connect failed";
    case 3:
      return "unknown channel type";
    case 4:
      return "resource shortage";
    default:
      return format("unknown reason %d", {static_cast<unsigned>(reason)});
  }
}

error malformed_channel_message() { return malformed_message("channel message"); }

}  // namespace

session_channel::session_channel(ssh_connection& connection) : connection_(connection) {
  connection_.attach(this);
}

session_channel::~session_channel() { connection_.attach(nullptr); }

status session_channel::open() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // The state is set before the request goes out because handle accepts an open reply only in
    // the opening state.
    state_ = state::opening;
    local_window_ = initial_window;
  }
  wire_writer request;
  request.byte(msg::channel_open).string("session").uint32(local_id).uint32(initial_window).uint32(max_packet);
  TRY(connection_.send(request.bytes()));
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [&] { return state_ != state::opening || failure_; });
  if (state_ == state::open) return {};
  // A refusal carries the server's reason; any other wake-up means a connection failure.
  if (state_ == state::refused) return fail(*refusal_);
  return fail(*failure_);
}

status session_channel::exec(const std::string& command_line) {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Counting requests lets handle reject a success or failure reply that no request asked for.
    // The reset keeps an earlier reply from being taken for this one.
    ++pending_requests_;
    request_outcome_.reset();
  }
  wire_writer request;
  request.byte(msg::channel_request).uint32(remote_id_).string("exec").boolean(true).string(command_line);
  TRY(connection_.send(request.bytes()));
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [&] { return request_outcome_.has_value() || failure_ || close_received_; });
  if (request_outcome_ && *request_outcome_) return {};
  // A connection failure is reported only when no reply came; a close without a reply reports the
  // command as failed.
  if (failure_ && !request_outcome_) return fail(*failure_);
  return fail(format("ssh: command %v failed", {command_line}));
}

status session_channel::write_data(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = 0;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [&] { return remote_window_ > 0 || failure_ || close_received_; });
      if (failure_) return fail(*failure_);
      if (close_received_) return fail("ssh: channel closed by the server");
      // The window is reserved under the lock before sending. For example, 100000 bytes with a
      // 2097152-byte window and a 32768-byte packet limit go out in 32768-byte pieces.
      n = static_cast<std::size_t>(std::min<std::uint64_t>({bytes.size(), remote_window_, remote_max_packet_}));
      remote_window_ -= n;
    }
    wire_writer data;
    data.byte(msg::channel_data).uint32(remote_id_).string(bytes.substr(0, n));
    TRY(connection_.send(data.bytes()));
    bytes.remove_prefix(n);
  }
  return {};
}

status session_channel::close_input() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // EOF is sent at most once, and only on an open channel that has not been closed.
    if (eof_sent_ || close_sent_ || state_ != state::open) return {};
    eof_sent_ = true;
  }
  wire_writer eof;
  eof.byte(msg::channel_eof).uint32(remote_id_);
  return connection_.send(eof.bytes());
}

result<std::size_t> session_channel::read_data(std::span<char> buffer, bool errors) {
  std::size_t n = 0;
  std::uint64_t adjust = 0;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    incoming& in = errors ? error_data_ : output_data_;
    changed_.wait(hold, [&] { return in.taken < in.bytes.size() || eof_received_ || close_received_ || failure_; });
    // Buffered bytes are returned before an end is reported, so an empty read returns 0 only after
    // EOF or close; otherwise it returns the failure.
    if (in.taken == in.bytes.size()) {
      if (eof_received_ || close_received_) return std::size_t{0};
      return fail(*failure_);
    }
    n = std::min(buffer.size(), in.bytes.size() - in.taken);
    std::memcpy(buffer.data(), in.bytes.data() + in.taken, n);
    in.taken += n;
    if (in.taken == in.bytes.size()) {
      in.bytes.clear();
      in.taken = 0;
    } else if (in.taken >= compact_at && in.taken >= in.bytes.size() / 2) {
      // A reader that never quite catches up would otherwise keep every
      // byte it has read.
      in.bytes.erase(0, in.taken);
      in.taken = 0;
    }
    consumed_ += n;
    // The server's window is topped up once half of it has been read.
    if (consumed_ >= initial_window / 2 && !close_received_ && !failure_) {
      adjust = consumed_;
      local_window_ += consumed_;
      consumed_ = 0;
    }
  }
  if (adjust > 0) {
    wire_writer message;
    message.byte(msg::channel_window_adjust).uint32(remote_id_).uint32(static_cast<std::uint32_t>(adjust));
    // The adjustment is sent outside the lock so that handle can keep running meanwhile.
    TRY(connection_.send(message.bytes()));
  }
  return n;
}

status session_channel::close() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (close_sent_ || state_ != state::open || failure_) return {};
    close_sent_ = true;
  }
  wire_writer message;
  message.byte(msg::channel_close).uint32(remote_id_);
  return connection_.send(message.bytes());
}

// Only the first error is kept; later ones still wake every waiter.
void session_channel::fail_all(const error& e) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (!failure_) failure_ = e;
  changed_.notify_all();
}

result<std::optional<std::string>> session_channel::handle(std::string_view payload) {
  // Expects payload to begin with the message type byte.
  const auto type = static_cast<std::uint8_t>(payload[0]);
  wire_reader in(payload.substr(1));
  TRY_ASSIGN(const std::uint32_t recipient, in.uint32());
  if (recipient != local_id) return fail("ssh: message for unknown channel " + std::to_string(recipient));
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto notify = [&]() -> result<std::optional<std::string>> {
    changed_.notify_all();
    return std::optional<std::string>();
  };
  if (type == msg::channel_open_confirmation || type == msg::channel_open_failure) {
    if (state_ != state::opening) return fail("ssh: unexpected channel open reply");
    if (type == msg::channel_open_confirmation) {
      auto sender = in.uint32();
      // Each read runs only if the previous one succeeded, so one test of packet covers all three.
      auto window = sender ? in.uint32() : sender;
      auto packet = window ? in.uint32() : window;
      if (!packet) return fail(malformed_channel_message());
      remote_id_ = *sender;
      remote_window_ = *window;
      // A maximum packet of at least 1 guarantees write_data always makes progress.
      remote_max_packet_ = std::max<std::uint32_t>(*packet, 1);
      state_ = state::open;
    } else {
      auto reason = in.uint32();
      auto description = reason ? in.string() : fail(malformed_channel_message());
      if (!description) return fail(malformed_channel_message());
      refusal_ = error(format("ssh: rejected: %s (%s)", {reason_name(*reason), *description}));
      state_ = state::refused;
    }
    return notify();
  }
  if (state_ != state::open) return fail("ssh: channel message before the channel is open");
  switch (type) {
    case msg::channel_window_adjust: {
      TRY_ASSIGN(const std::uint32_t added, in.uint32());
      // The adjusted window may not exceed 2^32 - 1.
      if (remote_window_ + added > max_window) return fail("ssh: window adjustment overflows the channel window");
      remote_window_ += added;
      return notify();
    }
    case msg::channel_data:
    case msg::channel_extended_data: {
      std::uint32_t code = 0;
      if (type == msg::channel_extended_data) {
        TRY_ASSIGN(code, in.uint32());
      }
      TRY_ASSIGN(const std::string_view data, in.string());
      if (eof_received_ || close_received_) return fail("ssh: channel data after its end");
      // The data must fit both the window granted to the server and the packet size announced in
      // open.
      if (data.size() > local_window_ || data.size() > max_packet) {
        return fail("ssh: the server sent more than the channel window allows");
      }
      local_window_ -= data.size();
      // Extended data of another kind than the error stream is dropped, but
      // it still counts against the window.
      if (type == msg::channel_data) {
        output_data_.bytes.append(data);
      } else if (code == 1) {
        error_data_.bytes.append(data);
      } else {
        // Dropped bytes count as consumed so that read_data returns them to the server in its next
        // adjustment.
        consumed_ += data.size();
      }
      return notify();
    }
    case msg::channel_eof:
      eof_received_ = true;
      return notify();
    case msg::channel_close:
      close_received_ = true;
      return notify();
    case msg::channel_request: {
      TRY(in.string());
      TRY_ASSIGN(const bool want_reply, in.boolean());
      // Server requests are always refused when a reply is wanted; the refusal payload is returned
      // for the caller to send.
      if (!want_reply) return std::optional<std::string>();
      wire_writer answer;
      answer.byte(msg::channel_failure).uint32(remote_id_);
      return std::optional<std::string>(answer.take());
    }
    case msg::channel_success:
    case msg::channel_failure:
      if (pending_requests_ == 0) return fail("ssh: reply to no channel request");
      --pending_requests_;
      request_outcome_ = type == msg::channel_success;
      return notify();
    default:
      return fail(unexpected_channel_message(type));
  }
}

}  // namespace pull::ssh
