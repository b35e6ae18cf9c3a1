// The session channel (RFC 4254 sections 5 and 6): opened with a window of
// 2,097,152 bytes and packets of at most 32,768, then one "exec" request;
// the command's input, output and error as byte streams, with the windows
// adjusted both ways.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/stream.hpp"

namespace pull::ssh {

class ssh_connection;

class session_channel {
 public:
  explicit session_channel(ssh_connection& connection);
  ~session_channel();
  session_channel(const session_channel&) = delete;
  session_channel& operator=(const session_channel&) = delete;

  // Opens the channel; a refusal reads "ssh: rejected: %s (%s)".
  status open();
  // Runs the command; a refusal reads "ssh: command %v failed".
  status exec(const std::string& command_line);

  byte_writer& input() { return input_; }
  // Sends the end of the input.
  status close_input();
  byte_reader& output() { return output_; }
  byte_reader& error_output() { return error_output_; }
  // Sends the channel's close, once.
  status close();

  // A channel message from the server (numbers 91 to 100); gives the answer
  // to send, if any. A failure is a protocol violation that ends the
  // connection.
  result<std::optional<std::string>> handle(std::string_view payload);
  // The connection ended: every wait ends with the failure.
  void fail_all(const error& e);

 private:
  struct incoming {
    std::string bytes;
    std::size_t taken = 0;
  };
  class input_stream final : public byte_writer {
   public:
    explicit input_stream(session_channel& c) : channel_(c) {}
    status write(std::string_view bytes) override { return channel_.write_data(bytes); }

   private:
    session_channel& channel_;
  };
  class output_stream final : public byte_reader {
   public:
    output_stream(session_channel& c, bool errors) : channel_(c), errors_(errors) {}
    result<std::size_t> read(std::span<char> buffer) override { return channel_.read_data(buffer, errors_); }

   private:
    session_channel& channel_;
    bool errors_;
  };

  status write_data(std::string_view bytes);
  result<std::size_t> read_data(std::span<char> buffer, bool errors);

  ssh_connection& connection_;
  input_stream input_{*this};
  output_stream output_{*this, false};
  output_stream error_output_{*this, true};

  std::mutex mutex_;
  std::condition_variable changed_;
  enum class state { idle, opening, open, refused } state_ = state::idle;
  std::optional<error> refusal_;
  std::uint32_t remote_id_ = 0;
  std::uint64_t remote_window_ = 0;
  std::uint32_t remote_max_packet_ = 0;
  std::uint64_t local_window_ = 0;  // what the server may still send
  std::uint64_t consumed_ = 0;      // read since the last adjustment
  incoming output_data_;
  incoming error_data_;
  bool eof_received_ = false;
  bool close_received_ = false;
  bool close_sent_ = false;
  bool eof_sent_ = false;
  int pending_requests_ = 0;
  std::optional<bool> request_outcome_;
  std::optional<error> failure_;
};

}  // namespace pull::ssh
