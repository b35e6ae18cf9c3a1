#include "remote/local_transport.hpp"

#include <array>

#include "base/format.hpp"
#include "base/unicode.hpp"
#include "platform/child_process.hpp"
#include "platform/file_system.hpp"
#include "remote/command_session.hpp"

namespace pull {

namespace {

constexpr std::string_view upload_pack_name = "git-upload-pack";

// The upload-pack program as a command: standard input and output are pipes
// to the session, standard error its error stream.
class local_command final : public command {
 public:
  local_command(std::string program, std::string path, std::chrono::milliseconds stall)
      : program_(std::move(program)), path_(std::move(path)), stall_(stall) {}

  byte_writer& input() override { return process_->input(); }
  status close_input() override { return process_->close_input(); }
  byte_reader& output() override { return process_->output(); }
  status close_output() override { return process_->close_output(); }
  byte_reader* error_stream() override { return process_->error_output(); }

  status start() override {
    platform::child_options options;
    options.stall_limit = stall_;
    TRY_ASSIGN(process_, platform::child_process::start(program_, {path_}, options));
    return {};
  }

  status close() override {
    if (closed_ || !process_) return {};
    closed_ = true;
    // Nobody reads the output any more: ending it lets a program still
    // writing stop instead of waiting for ever.
    (void)process_->close_input();   // ending: the exit status tells
    (void)process_->close_output();  // likewise
    // The exit status is no failure.
    auto waited = process_->wait();
    if (!waited && !waited.error().is(errors::not_exist)) return fail(waited.error());
    return {};
  }

  void terminate() override {
    // Stopping: the caller gave up on the outcome.
    if (process_ && !closed_) (void)process_->terminate();
    (void)close();
  }

 private:
  std::string program_;
  std::string path_;
  std::chrono::milliseconds stall_;
  std::unique_ptr<platform::child_process> process_;
  bool closed_ = false;
};

// The first line "git --exec-path" prints, read through a 4,096-byte buffer.
result<std::string> exec_path() {
  TRY_ASSIGN(const std::string git, platform::find_program("git"));
  platform::child_options options;
  options.null_input = true;
  options.null_error = true;
  TRY_ASSIGN(auto process, platform::child_process::start(git, {"--exec-path"}, options));
  std::array<char, 4096> buffer;
  std::size_t got = 0;
  status outcome;
  while (got < buffer.size()) {
    auto n = process->output().read(std::span<char>(buffer).subspan(got));
    if (!n) {
      outcome = fail(n.error());
      break;
    }
    if (*n == 0) break;
    got += *n;
    if (std::string_view(buffer.data(), got).find('\n') != std::string_view::npos) break;
  }
  (void)process->close_output();  // ending: the exit status tells
  auto exited = process->wait();
  TRY(outcome);
  if (!exited) return fail(exited.error());
  if (*exited != 0) return fail(format("exit status %d", {*exited}));
  const std::string_view text(buffer.data(), got);
  const auto feed = text.find('\n');
  if (feed == std::string_view::npos) return fail("couldn't read exec-path line all at once");
  return std::string(trim_space(text.substr(0, feed)));
}

}  // namespace

result<std::string> find_upload_pack_program() {
  auto found = platform::find_program(std::string(upload_pack_name));
  if (found || !found.error().is(errors::program_not_found)) return found;
  TRY_ASSIGN(const std::string directory, exec_path());
  return platform::find_program(platform::join_path(directory, upload_pack_name));
}

result<std::unique_ptr<upload_pack_session>> local_transport::make_session(const endpoint& remote) {
  TRY_ASSIGN(std::string program, find_upload_pack_program());
  return command_session::open(std::make_unique<local_command>(std::move(program), remote.path, limits_.stall),
                              limits_.error_line);
}

}  // namespace pull
