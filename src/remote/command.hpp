// A remote side reached through the three standard streams of a command:
// the local upload-pack program, a Git daemon connection, or an SSH command.
#pragma once

#include "base/error.hpp"
#include "base/stream.hpp"

namespace pull {

class command {
 public:
  virtual ~command() = default;

  virtual byte_writer& input() = 0;
  virtual status close_input() = 0;
  virtual byte_reader& output() = 0;
  // Ends the output where it can be ended on its own.
  virtual status close_output() { return {}; }
  // The remote side's error stream, or nothing.
  virtual byte_reader* error_stream() = 0;

  // Sets the remote side going.
  virtual status start() = 0;
  // Ends the command; only the first call acts.
  virtual status close() = 0;
  // Stops the remote side at once, then closes, where that is possible.
  virtual void terminate() {}
};

}  // namespace pull
