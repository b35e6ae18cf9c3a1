#include "cmd/pull/console.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "base/terminal_text.hpp"
#include "platform/interruption.hpp"
#include "platform/process.hpp"

namespace pull {

namespace {

constexpr std::string_view red = "31";
constexpr std::string_view blue = "34";
constexpr std::string_view cyan = "36";

// The finished text goes into the frame as it is: a "%" in it is never read
// as a placeholder.
result<std::size_t> print_line(std::string_view colour, std::string_view text) {
  std::string line = "\x1b[";
  line += colour;
  line += ";1m";
  line += text;
  line += "\x1b[0m\n";
  return platform::write_standard_output(line);
}

}  // namespace

void require_arguments(std::span<const std::string> arguments, std::initializer_list<std::string_view> names) {
  if (arguments.size() >= names.size() + 1) return;
  std::string joined;
  for (std::string_view name : names) {
    if (!joined.empty()) joined += ' ';
    joined += name;
  }
  const std::string command = arguments.empty() ? std::string() : arguments.front();
  (void)print_warning("Usage: %s %s", {command, joined});  // exiting: no one left to tell
  platform::exit_process(1);
}

void exit_on_error(const status& outcome) {
  if (outcome) return;
  // The text may quote the remote or the repository.
  (void)print_line(red, "error: " + terminal_text(outcome.error().message()));  // exiting: no one left to tell
  platform::exit_process(1);
}

void exit_when_out_of_memory() {
  std::set_new_handler([] {
    // Nothing here may ask for memory. The first thread to come prints the
    // line, a later one waits for the end.
    static std::atomic_flag printing;
    if (printing.test_and_set()) {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    platform::remove_files_for_interruption();
    (void)platform::write_standard_output("\x1b[31;1merror: out of memory\x1b[0m\n");  // exiting: no one left to tell
    // Other threads may be working: the process ends without running
    // destructors under them.
    std::_Exit(1);
  });
}

void exit_when_interrupted() { platform::handle_interruptions("\x1b[31;1merror: interrupted\x1b[0m\n"); }

result<std::size_t> print_info(std::string_view pattern, std::initializer_list<format_arg> values) {
  return print_line(blue, format(pattern, values));
}

result<std::size_t> print_warning(std::string_view pattern, std::initializer_list<format_arg> values) {
  return print_line(cyan, format(pattern, values));
}

}  // namespace pull
