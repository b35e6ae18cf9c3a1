// A program for the platform tests, for what must happen in a process of
// its own:
//   platform_probe interrupt <removed> <kept> hold|no-hold
//       installs the interruption handlers (the line "interrupted"), notes
//       <removed> for removal and <kept> only for a while, holds the
//       interruptions when asked to and prints "ready"; then for each line
//       it reads prints "still here", or "requested" and exits 0 once an
//       interruption has been noted
//   platform_probe hold-lock <file>
//       takes the file's lock, prints "locked", and holds it until its
//       standard input ends
//   platform_probe check-writable <directory>
//       prints "writable", or the failure of check_directory_writable and
//       exits 1
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_system.hpp"
#include "platform/interruption.hpp"

namespace {

using namespace pull::platform;

int say(const std::string& line, int status = 0) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  return status;
}

// A signal sent before a line is written has been handled by the time the
// line is read: the system hands a process its pending signals before it
// returns to it from the read.
int interrupt(const std::string& removed, const std::string& kept, bool hold) {
  handle_interruptions("interrupted\n");
  const removal_on_interruption removal(removed);
  { const removal_on_interruption for_a_while(kept); }
  if (hold) hold_interruptions();
  say("ready");
  for (char c; ::read(STDIN_FILENO, &c, 1) == 1;) {
    if (c != '\n') continue;
    if (interruption_requested()) return say("requested");
    say("still here");
  }
  return 0;
}

int hold_lock(const std::string& path) {
  auto held = open_file(path, open_read_write, 0);
  if (!held) return say(held.error().message(), 1);
  auto locked = held->try_lock();
  if (!locked) return say(locked.error().message(), 1);
  if (!*locked) return say("held by another", 1);
  say("locked");
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

int check_writable(const std::string& path) {
  if (auto checked = check_directory_writable(path); !checked) return say(checked.error().message(), 1);
  return say("writable");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "interrupt" && argc == 5) return interrupt(argv[2], argv[3], std::string(argv[4]) == "hold");
  if (mode == "hold-lock" && argc == 3) return hold_lock(argv[2]);
  if (mode == "check-writable" && argc == 3) return check_writable(argv[2]);
  return say("usage: platform_probe interrupt|hold-lock|check-writable ...", 2);
}
