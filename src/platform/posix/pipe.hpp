// Pipes between this process and the programs it starts.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"

namespace pull::platform {

// One end of a pipe, owned by this process and closed with the object.
// Failures name the end "|0" (the reading one) or "|1" (the writing one).
class pipe_end final : public byte_reader, public byte_writer {
 public:
  pipe_end() = default;
  pipe_end(int descriptor, std::string name) : descriptor_(descriptor), name_(std::move(name)) {}
  ~pipe_end() override;
  pipe_end(pipe_end&& other) noexcept;
  pipe_end& operator=(pipe_end&& other) noexcept;

  int descriptor() const { return descriptor_; }
  // Bounds each wait for the next byte to read or room to write (zero: no
  // bound); a longer wait fails with stall_failure's text.
  void set_stall_limit(std::chrono::milliseconds limit) { stall_ = limit; }

  result<std::size_t> read(std::span<char> buffer) override;
  // The signal SIGPIPE must be ignored: a write to a pipe whose reader is
  // gone then fails with EPIPE.
  status write(std::string_view bytes) override;
  // A second call does nothing; reads and writes after it fail.
  status close();

 private:
  int descriptor_ = -1;
  std::string name_;
  std::chrono::milliseconds stall_{0};
};

struct pipe_pair {
  pipe_end reader;
  pipe_end writer;
};

// A new pipe, or the system's error code; both ends are closed on exec.
std::expected<pipe_pair, int> make_pipe();

}  // namespace pull::platform
