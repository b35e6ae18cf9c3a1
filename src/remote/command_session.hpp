// The upload-pack session over a command's streams, shared by the local,
// daemon and SSH transports.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "remote/command.hpp"
#include "remote/upload_pack_session.hpp"

namespace pull {

class command_session final : public upload_pack_session {
 public:
  // Starts the command and the reader of its first error line; a thread that
  // can't be started fails the open. `error_line_wait`: how long a session
  // whose remote sent nothing waits for that line (wait_limits::error_line).
  static result<std::unique_ptr<upload_pack_session>> open(std::unique_ptr<command> cmd,
                                                           std::chrono::milliseconds error_line_wait);

  ~command_session() override;

  result<const advertised_references*> get_advertised_references() override;
  result<upload_pack_response> upload_pack(const upload_pack_request& request) override;
  status close_session() override;

 private:
  class output_reader;

  command_session(std::unique_ptr<command> cmd, std::chrono::milliseconds error_line_wait);
  status start_error_reader();
  // Waits at most error_line_wait_ for the first error line and says why the
  // remote sent nothing.
  error explain_empty_output();
  // Sends the lone flush-pkt that tells the remote nothing is wanted, once.
  status finish();
  // After a failed read or write: stops the remote side and closes.
  void abandon();

  std::unique_ptr<command> command_;
  std::chrono::milliseconds error_line_wait_;
  std::unique_ptr<output_reader> output_;
  // After command_, whose error stream it reads: joined before that goes.
  std::jthread error_reader_;
  std::future<std::optional<std::string>> first_error_line_;
  // Kept unfilled when the command has no error stream.
  std::promise<std::optional<std::string>> pending_slot_;
  std::optional<advertised_references> advertised_;
  bool request_sent_ = false;
  bool finished_ = false;
  bool closed_ = false;
};

// Whether a remote's message says that the repository is missing or may not
// be read.
bool is_not_found_text(std::string_view text);

}  // namespace pull
