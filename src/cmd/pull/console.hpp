// The command's console lines. Everything goes to standard output; a line is
// written as ESC "[" colour ";1m", the text, ESC "[0m" and a line feed.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/format.hpp"

namespace pull {

// Prints the usage line and ends the process with status 1 when the process
// has fewer arguments than names plus the command word.
void require_arguments(std::span<const std::string> arguments, std::initializer_list<std::string_view> names);

// With a failure: prints the red error line and ends the process with status 1.
void exit_on_error(const status& outcome);

template <typename T>
void exit_on_error(const result<T>& outcome) {
  if (!outcome) exit_on_error(status(std::unexpected(outcome.error())));
}

// From now on a request for memory that the heap can't meet, on any thread,
// prints the red error line "error: out of memory" and ends the process with
// status 1 at once, instead of an abort.
void exit_when_out_of_memory();

// From now on an interruption (Ctrl-C, SIGTERM, SIGHUP, a closed console)
// that comes before the run's first change prints the red error line
// "error: interrupted" and ends the process with status 1 at once; one that
// comes later ends the run at its next safe point with its own error line.
void exit_when_interrupted();

// A blue line; gives the bytes written or the write's failure.
result<std::size_t> print_info(std::string_view pattern, std::initializer_list<format_arg> values = {});
// A cyan line; gives the bytes written or the write's failure.
result<std::size_t> print_warning(std::string_view pattern, std::initializer_list<format_arg> values = {});

}  // namespace pull
