// Programs started with pipes to their standard streams, and the search for
// a program by name.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/stream.hpp"

namespace pull::platform {

struct child_options {
  // Standard input and standard error from and to the null device instead
  // of pipes.
  bool null_input = false;
  bool null_error = false;
  // Bounds each wait for the program's standard output and, on POSIX, for
  // room in its standard input (zero: no bound); see pipe_end.
  std::chrono::milliseconds stall_limit{0};
};

// A running program. Its standard input, output and error are pipes to this
// process (unless the options said otherwise); it inherits the environment
// and the current directory.
class child_process {
 public:
  // A program that was not waited for is stopped.
  virtual ~child_process() = default;

  // Starts the program at `path` with the arguments (the program's own name
  // is not among them). Failure: "fork/exec <path>: <reason>".
  static result<std::unique_ptr<child_process>> start(const std::string& path,
                                                       const std::vector<std::string>& arguments,
                                                       const child_options& options = {});

  virtual byte_writer& input() = 0;
  virtual byte_reader& output() = 0;
  // Nothing when standard error goes to the null device. Once the program
  // has been waited for, the stream ends as soon as it holds nothing more,
  // and at the latest a second later: a process the program started that
  // still holds it can't keep a reader, in this or another thread, waiting.
  virtual byte_reader* error_output() = 0;

  // Closing a stream twice is harmless.
  virtual status close_input() = 0;
  virtual status close_output() = 0;
  virtual status close_error_output() = 0;

  // Stops the program at once; a program that has ended is left alone. Its
  // exit status is then 128 plus the signal's number on POSIX (137), 1 on
  // Windows.
  virtual status terminate() = 0;
  // Waits for the program to end and gives its exit status; later calls
  // give the same status. On POSIX a program ended by a signal gives 128
  // plus the signal's number.
  virtual result<int> wait() = 0;
};

// Looks a program name up as the system's shell would: a name with a
// separator (or, on Windows, a drive colon) as it stands; a bare name in the
// directories of "PATH" (on Windows first in the current directory, with the
// extensions of "PATHEXT"). A program found through a relative directory is
// refused with "<name> resolves to executable in current directory
// (.<separator><relative path>)"; none found gives "exec: \"<name>\":
// executable file not found in %PATH%", the name quoted with backslash
// escapes (a backslash doubled), with the identity errors::program_not_found.
// A name with a separator is never refused.
result<std::string> find_program(const std::string& name);

}  // namespace pull::platform
