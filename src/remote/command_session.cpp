#include "remote/command_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "base/format.hpp"
#include "base/thread_start.hpp"
#include "remote/capability_list.hpp"
#include "remote/pkt_line.hpp"
#include "remote/transport_errors.hpp"

namespace pull {

namespace {

constexpr std::size_t max_error_line = 65535;

// Reads the first line of the error stream and hands it over at once, then
// reads the rest to its end so that the remote side never stalls on it.
void read_error_stream(byte_reader* stream, std::promise<std::optional<std::string>> slot) {
  std::string line;
  std::array<char, 4096> buffer;
  bool handed_over = false;
  const auto hand_over = [&](std::optional<std::string> value) {
    if (handed_over) return;
    slot.set_value(std::move(value));
    handed_over = true;
  };
  for (;;) {
    auto n = stream->read(buffer);
    if (!n || *n == 0) break;
    if (handed_over) continue;
    line.append(buffer.data(), *n);
    const auto feed = line.find('\n');
    const std::size_t length = feed == std::string::npos ? line.size() : feed;
    if (length > max_error_line) {
      hand_over(std::nullopt);
    } else if (feed != std::string::npos) {
      line.resize(feed);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      hand_over(std::move(line));
    }
  }
  // The end of the stream ends a last line without a line feed.
  if (!handed_over && !line.empty()) {
    if (line.back() == '\r') line.pop_back();
    hand_over(std::move(line));
  }
  hand_over(std::nullopt);
}

}  // namespace

bool is_not_found_text(std::string_view text) {
  static constexpr std::string_view prefixes[] = {
      "ERROR: Repository not found.",
      "conq: repository does not exist.",
      "ERR \n  Repository not found.",
      "ERR no such repository",
      "ERR access denied",
      "Gogs: Repository does not exist or you do not have access",
  };
  return std::any_of(std::begin(prefixes), std::end(prefixes), [&](std::string_view p) { return text.starts_with(p); }) ||
         text.ends_with("does not appear to be a git repository");
}

// The command's output, read through a buffer so that the many small reads
// of pkt-lines take no system call each; a failed read stops the remote side
// and closes the session before the failure goes on to the caller.
class command_session::output_reader final : public byte_reader {
 public:
  explicit output_reader(command_session& session) : session_(session) {}

  result<std::size_t> read(std::span<char> buffer) override {
    if (!pending_.empty()) {
      const std::size_t n = std::min(buffer.size(), pending_.size());
      std::copy_n(pending_.begin(), n, buffer.begin());
      pending_.erase(0, n);
      return n;
    }
    if (buffer.empty()) return std::size_t{0};
    if (begin_ == end_) {
      // A read as large as the buffer goes straight through.
      if (buffer.size() >= buffer_size) return read_command(buffer);
      if (buffered_.empty()) buffered_.resize(buffer_size);
      TRY_ASSIGN(end_, read_command(buffered_));
      begin_ = 0;
      if (end_ == 0) return std::size_t{0};
    }
    const std::size_t n = std::min(buffer.size(), end_ - begin_);
    std::copy_n(buffered_.data() + begin_, n, buffer.data());
    begin_ += n;
    return n;
  }

  // Puts bytes back, to be read again first.
  void unread(std::string_view bytes) {
    std::string combined;
    combined.reserve(bytes.size() + pending_.size());
    combined.append(bytes);
    combined.append(pending_);
    pending_.swap(combined);
  }

 private:
  static constexpr std::size_t buffer_size = 65536;

  result<std::size_t> read_command(std::span<char> buffer) {
    auto n = session_.command_->output().read(buffer);
    if (!n) session_.abandon();
    return n;
  }

  command_session& session_;
  std::string pending_;
  std::vector<char> buffered_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Writes to the command's input; a failed write stops the remote side and
// closes the session.
class input_writer final : public byte_writer {
 public:
  input_writer(byte_writer& input, std::function<void()> on_failure)
      : input_(input), on_failure_(std::move(on_failure)) {}
  status write(std::string_view bytes) override {
    auto written = input_.write(bytes);
    if (!written) on_failure_();
    return written;
  }

 private:
  byte_writer& input_;
  std::function<void()> on_failure_;
};

// The output as the response decoder owns it; the session outlives it.
class borrowed_reader final : public byte_reader {
 public:
  explicit borrowed_reader(byte_reader& inner) : inner_(inner) {}
  result<std::size_t> read(std::span<char> buffer) override { return inner_.read(buffer); }

 private:
  byte_reader& inner_;
};

command_session::command_session(std::unique_ptr<command> cmd, std::chrono::milliseconds error_line_wait)
    : command_(std::move(cmd)), error_line_wait_(error_line_wait), output_(std::make_unique<output_reader>(*this)) {}

command_session::~command_session() {
  (void)close_session();  // destructor: nobody to tell
}

result<std::unique_ptr<upload_pack_session>> command_session::open(std::unique_ptr<command> cmd,
                                                                   std::chrono::milliseconds error_line_wait) {
  std::unique_ptr<command_session> session(new command_session(std::move(cmd), error_line_wait));
  TRY(session->command_->start());
  TRY(session->start_error_reader());
  return std::unique_ptr<upload_pack_session>(std::move(session));
}

status command_session::start_error_reader() {
  std::promise<std::optional<std::string>> slot;
  first_error_line_ = slot.get_future();
  if (byte_reader* stream = command_->error_stream()) {
    TRY_ASSIGN(error_reader_, start_thread("error reader", [stream, slot = std::move(slot)]() mutable {
                 read_error_stream(stream, std::move(slot));
               }));
  }
  // With no error stream the slot is never filled: no line can ever come.
  else {
    pending_slot_ = std::move(slot);
  }
  return {};
}

error command_session::explain_empty_output() {
  if (first_error_line_.wait_for(error_line_wait_) != std::future_status::ready) return error("timeout exceeded");
  const std::optional<std::string> line = first_error_line_.get();
  if (!line) return error(errors::unexpected_eof);
  if (is_not_found_text(*line)) return error(errors::repository_not_found);
  return error(format("unknown error: %s", {*line}));
}

result<const advertised_references*> command_session::get_advertised_references() {
  if (advertised_) return &*advertised_;
  std::string unconsumed;
  auto decoded = decode_advertised_references(*output_, unconsumed);
  if (!decoded) {
    const error& e = decoded.error();
    if (e.is(errors::empty_advertisement_input)) {
      finished_ = true;
      return fail(explain_empty_output());
    }
    if (e.is(errors::empty_advertised_ref_message)) {
      TRY(finish());
      return fail(errors::empty_remote_repository);
    }
    if (!unconsumed.empty() && is_not_found_text(unconsumed)) return fail(errors::repository_not_found);
    return fail(e);
  }
  if (!decoded->head && decoded->references.empty() && decoded->peeled.empty() && decoded->shallows.empty()) {
    return fail(errors::empty_remote_repository);
  }
  remove_unsupported_capabilities(decoded->capabilities);
  advertised_ = std::move(*decoded);
  return &*advertised_;
}

result<upload_pack_response> command_session::upload_pack(const upload_pack_request& request) {
  const bool nothing_new = std::all_of(request.wants.begin(), request.wants.end(), [&](const object_hash& h) {
    return std::find(request.haves.begin(), request.haves.end(), h) != request.haves.end();
  });
  if (nothing_new && request.shallows.empty()) return fail(errors::empty_upload_pack_request);
  TRY(validate_upload_pack_request(request));
  TRY(get_advertised_references());
  request_sent_ = true;

  input_writer input(command_->input(), [this] { abandon(); });
  if (auto s = encode_upload_request(request, input); !s) return fail(error::wrap("sending upload-req message", s.error()));
  if (auto s = encode_haves(request, input, true); !s) return fail(error::wrap("sending haves message", s.error()));
  if (auto s = encode_done(input); !s) return fail(error::wrap("sending done message", s.error()));
  if (auto s = command_->close_input(); !s) {
    abandon();
    return fail(error::wrap("closing input", s.error()));
  }

  std::array<char, 1> first;
  TRY_ASSIGN(std::size_t got, output_->read(first));
  if (got == 0) {
    (void)command_->close_output();  // cleanup: the empty request is reported
    return fail(errors::empty_upload_pack_request);
  }
  output_->unread(std::string_view(first.data(), 1));
  TRY_ASSIGN(upload_pack_response response,
             decode_upload_pack_response(std::make_unique<borrowed_reader>(*output_), request));
  response.set_closer([this] { return close_session(); });
  return response;
}

status command_session::finish() {
  if (finished_) return {};
  finished_ = true;
  if (request_sent_) return {};
  input_writer input(command_->input(), [this] { abandon(); });
  return write_pkt_line(input, "");
}

void command_session::abandon() {
  if (closed_) return;
  command_->terminate();
  (void)close_session();  // abandoned: its outcome no longer matters
}

status command_session::close_session() {
  if (closed_) return {};
  closed_ = true;
  status finished = finish();
  status closed = command_->close();
  if (error_reader_.joinable()) error_reader_.join();
  if (!finished) return finished;
  return closed;
}

}  // namespace pull
