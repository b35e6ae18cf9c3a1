// Interruptions of a run: SIGINT, SIGTERM and SIGHUP on POSIX; on Windows
// the console's Ctrl-C, Ctrl-Break, close, logoff and shutdown events.
//
// Until the run holds them, an interruption ends the process at once: the
// files named by live `removal_on_interruption`s are removed, the given line
// is written to standard output, and the exit status is 1. Once it holds
// them (from the first change that the next run may have to finish) an
// interruption is only noted, and the run stops at its next safe point,
// which asks `interruption_requested`. Any thread may take the signal.
//
// On POSIX a signal that was ignored when the process started (nohup, a
// background job of a shell without job control) stays ignored. On Windows
// the close, logoff and shutdown events end the process when their handler
// returns: while interruptions are held the handler waits instead, for the
// run to end at its next safe point, or for the system to end the process
// after its own time-out.
#pragma once

#include <string>

namespace pull::platform {

// Installs the handlers, with the line to write (as given: it carries its
// own line end) when an interruption ends the process at once. Called once,
// before the run starts any thread.
void handle_interruptions(std::string line);

// From now on until the process ends, interruptions are only noted. An
// interruption that is already ending the process on another thread ends
// it before this returns.
void hold_interruptions();

// Whether an interruption came while they were held.
bool interruption_requested();

// Removes the files of live `removal_on_interruption`s, as an interruption
// that ends the process at once does: for another way of ending it at once
// (memory the heap can't give). Safe where only async-signal-safe calls may
// be made.
void remove_files_for_interruption();

// A file that an interruption ending the process at once removes, for as
// long as this lives: the run's temporary files. Up to 64 at a time; a path
// beyond that, longer than the system's longest path or holding a NUL is
// not noted, and stays.
class removal_on_interruption {
 public:
  explicit removal_on_interruption(const std::string& path);
  ~removal_on_interruption();
  removal_on_interruption(const removal_on_interruption&) = delete;
  removal_on_interruption& operator=(const removal_on_interruption&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace pull::platform
