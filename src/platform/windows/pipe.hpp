// Pipes between this process and the programs it starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/stream.hpp"

namespace pull::platform {

// One end of a pipe, or another handle a program's standard stream is
// given, owned by this process and closed with the object. Failures name a
// pipe's end "|0" (the reading one) or "|1" (the writing one).
class pipe_end final : public byte_reader, public byte_writer {
 public:
  pipe_end() = default;
  pipe_end(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  ~pipe_end() override;
  pipe_end(pipe_end&& other) noexcept;
  pipe_end& operator=(pipe_end&& other) noexcept;

  void* handle() const { return handle_; }
  bool is_open() const { return handle_ != nullptr; }
  // Bounds each wait for the next byte to read (zero: no bound); a longer
  // wait fails with stall_failure's text. Writes are not bounded.
  void set_stall_limit(std::chrono::milliseconds limit) { stall_ = limit; }

  // The end of the pipe is reached when the writing end is closed.
  result<std::size_t> read(std::span<char> buffer) override;
  status write(std::string_view bytes) override;
  // A second call does nothing; reads and writes after it fail.
  status close();

 private:
  void* handle_ = nullptr;
  std::string name_;
  std::chrono::milliseconds stall_{0};
};

struct pipe_pair {
  pipe_end reader;
  pipe_end writer;
};

// A new pipe, or the system's error code; neither end is inherited by the programs started.
std::expected<pipe_pair, std::uint32_t> make_pipe();

}  // namespace pull::platform
