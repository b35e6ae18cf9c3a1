// The Windows side of the file calls for interrupted runs, under Wine:
//   file_calls_test              runs the checks; exit status 0 when all hold
//   file_calls_test interrupt <file> hold|no-hold
//       installs the interruption handlers (the line "interrupted"), notes
//       the file for removal, holds the interruptions when asked to, prints
//       "ready" and waits; once one is noted it prints "requested" and
//       exits 0 (3 when none came within a minute). scripts/wine-tests
//       sends it SIGINT, which Wine turns into the console's Ctrl-C: Wine
//       can't send console events (GenerateConsoleCtrlEvent fails without a
//       console, and with one too), so Ctrl-Break and the close event are
//       not shown.
// Each check prints a line; one that Wine can't show says so and why.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/file_faults.hpp"
#include "platform/file_system.hpp"
#include "platform/interruption.hpp"
#include "platform/windows/wide.hpp"

namespace {

using namespace pull;
using namespace pull::platform;

// Counts the failed checks across all the check functions; main turns this count into the exit
// status.
int failures = 0;

// A failing check prints a line and is counted, but does not stop the run, so later checks still
// report.
void check(bool holds, const std::string& what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAILED", what.c_str());
  if (!holds) ++failures;
}

// A skipped check is printed but not counted in failures.
void skip(const std::string& what, const std::string& why) { std::printf("skipped: %s (%s)\n", what.c_str(), why.c_str()); }

std::string own_path() {
  std::wstring path(MAX_PATH, L'\0');
  // The string is resized to the character count that GetModuleFileNameW returns, dropping the
  // unused zeros.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return to_utf8(path);
}

std::string beside_this_program(const std::string& name) {
  const std::string self = own_path();
  // Keeps everything up to and including the last backslash, so name is placed in this program's
  // directory.
  return self.substr(0, self.find_last_of('\\') + 1) + name;
}

void write(const std::string& path, const std::string& content) {
  auto f = open_file(path, open_write | open_create | open_truncate, 0644);
  // A failure here is printed but not counted; a later check that reads the file then fails
  // instead.
  if (!f || !f->write(content) || !f->close()) std::printf("cannot write %s\n", path.c_str());
}

std::string content(const std::string& path) {
  auto f = open_file(path, open_read, 0);
  if (!f) return "<" + f.error().message() + ">";
  char buffer[256];
  // A single read of at most 256 bytes is enough for the short contents used here. An error comes
  // back as text in angle brackets, so it shows in a check's message.
  auto n = f->read(buffer);
  return n ? std::string(buffer, *n) : "<" + n.error().message() + ">";
}

std::string read_line(byte_reader& from) {
  std::string line;
  char c = 0;
  // Reads one byte at a time until a line feed or the end of the stream, dropping carriage returns
  // so that Windows line ends compare equal.
  while (from.read(std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') {
    if (c != '\r') line += c;
  }
  return line;
}

void removable_unless_held(const std::string& dir) {
  const std::string path = dir + "\\held";
  write(path, "held");
  write(dir + "\\new", "new");
  auto holder = child_process::start(beside_this_program("file_holder.exe"), {path});
  if (!holder) return check(false, "file_holder starts: " + holder.error().message());
  // file_holder prints "held" once it has the file open. Waiting for that line means the removal
  // and rename are tried only while the file is really held.
  check(read_line((*holder)->output()) == "held", "file_holder holds the file");
  const status refused = check_file_removable(path);
  check(!refused && refused.error().message().starts_with("remove " + path + ": "),
        "a file held without delete sharing is not removable: " +
            (refused ? std::string("no failure") : refused.error().message()));
  check(!rename_path(dir + "\\new", path), "nor can it be renamed over");
  (void)(*holder)->close_input();  // it ends on its own then
  // Closing its input ends file_holder. Removal is tried again only after the wait, when its
  // handle is gone.
  check((*holder)->wait().value_or(-1) == 0, "file_holder ends");
  check(bool(check_file_removable(path)), "once closed it is removable");
  check(bool(check_file_removable(dir + "\\missing")), "a missing file is no failure");
}

// Wine 8 lacks the rename by the POSIX rule (FileRenameInfoEx) and any
// replacement of an open file, and keeps a removed file at its path, with no
// deletion pending, until its last handle is closed.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Two renames onto the same target: first a plain one, then one while the target is open for
// reading, to see the handle keep the old content.
void renamed_over(const std::string& dir) {
  const std::string target = dir + "\\target";
  write(target, "old");
  write(dir + "\\source", "new");
  const status replaced = rename_path(dir + "\\source", target);
  check(replaced && content(target) == "new", "a rename replaces its target");
  write(dir + "\\source", "newer");
  auto held = open_file(target, open_read, 0);
  if (!held) return check(false, "open: " + held.error().message());
  const status renamed = rename_path(dir + "\\source", target);
  // Under Wine a refused rename must leave both files as they were. Only then is the replacement
  // skipped rather than failed.
  if (!renamed && under_wine()) {
    check(content(target) == "new" && content(dir + "\\source") == "newer",
          "Wine refuses to replace a file held open, changing nothing: " + renamed.error().message());
    return skip("a rename replaces a file held open with delete sharing", "Wine can't");
  }
  check(bool(renamed), "a rename replaces a file held open with delete sharing" +
                           (renamed ? "" : ": " + renamed.error().message()));
  check(content(target) == "newer", "the path has the new content: " + content(target));
  char buffer[16];
  // Reading through the handle opened before the rename must give the old content "new", not
  // "newer".
  auto n = held->read(buffer);
  check(n && std::string(buffer, *n) == "new", "the open handle keeps the replaced file");
  // value_or(true) makes an error from is_at_path count as a failure rather than a pass.
  check(held->is_at_path().value_or(true) == false, "the open file is no longer at its path");
}

void at_path_until_moved_or_removed(const std::string& dir) {
  const std::string path = dir + "\\moved";
  write(path, "x");
  auto moved = open_file(path, open_read, 0);
  if (!moved) return check(false, "open: " + moved.error().message());
  // value_or(false) makes an error here count as a failure.
  check(moved->is_at_path().value_or(false), "an open file is at its path");
  check(bool(rename_path(path, dir + "\\moved-away")), "the open file is moved away");
  write(path, "y");
  check(moved->is_at_path().value_or(true) == false, "once another file has its path it is not at its path");

  write(path, "x");
  auto removed = open_file(path, open_read, 0);
  if (!removed) return check(false, "open: " + removed.error().message());
  check(bool(remove_path(path)), "a file open with delete sharing is removed");
  auto at_path = removed->is_at_path();
  // Under Wine the removed file may still be at its path, and that case is skipped. An error from
  // is_at_path still fails below.
  if (under_wine() && at_path && *at_path) {
    return skip("a removed file is not at its path", "Wine keeps it there until its last handle is closed");
  }
  check(at_path && !*at_path, "once removed it is not at its path" + (at_path ? "" : ": " + at_path.error().message()));
}

// Two handles on the same file: the first one's lock must refuse the second until the first is
// closed.
void lock_taken_once(const std::string& dir) {
  const std::string path = dir + "\\lock";
  write(path, "");
  auto first = open_file(path, open_read_write, 0);
  auto second = open_file(path, open_read_write, 0);
  if (!first || !second) return check(false, "open the lock file twice");
  check(first->try_lock().value_or(false), "the lock is taken");
  // value_or(true) makes an error count as a failure, not as a refused lock.
  check(second->try_lock().value_or(true) == false, "try_lock fails while another open holds the lock");
  (void)first->close();  // ends its lock
  check(second->try_lock().value_or(false), "try_lock succeeds once that is closed");
}

void directory_writable(const std::string& dir) {
  check(bool(check_directory_writable(dir)), "the test's directory is writable");
  const status missing = check_directory_writable(dir + "\\missing");
  // A missing directory must fail with errors::not_exist and a message that starts with "access"
  // and the path.
  check(!missing && missing.error().is(errors::not_exist) &&
            missing.error().message().starts_with("access " + dir + "\\missing: "),
        "a missing directory is not: " + (missing ? std::string("no failure") : missing.error().message()));
}

void hook_sees_the_windows_calls(const std::string& dir) {
  std::vector<std::pair<file_change, std::string>> seen;
  std::optional<file_change> refuse;
  // The hook records every change with its path, and refuses only the kind held in refuse. refuse
  // is empty for the first series, so all of it goes through.
  set_file_change_hook([&](file_change change, const std::string& path) -> std::optional<error> {
    seen.emplace_back(change, path);
    if (change == refuse) return error("refused");
    return std::nullopt;
  });
  const std::string tree = dir + "\\tree";
  // Uses the target file left in dir by renamed_over, so this check must run after that one. The
  // && chain stops at the first failure, leaving seen shorter than expected.
  const bool done = make_directories(tree + "\\a") && rename_path(dir + "\\target", tree + "\\a\\f") &&
                    sync_directory(tree) && remove_tree(tree);
  // Renames are refused only from here on. The two writes before the rename still pass and are
  // recorded as an open and a write each.
  refuse = file_change::rename;
  write(dir + "\\kept", "kept");
  write(dir + "\\other", "other");
  const bool refused = !rename_path(dir + "\\other", dir + "\\kept");
  // The hook is cleared before the comparison, so later file calls, such as removing dir, are not
  // recorded.
  set_file_change_hook({});
  // Directories are made parent first, and remove_tree removes the file, then its directory, then
  // the tree. The refused rename is recorded even though it is not made.
  const std::vector<std::pair<file_change, std::string>> expected{
      {file_change::make_directory, tree},       {file_change::make_directory, tree + "\\a"},
      {file_change::rename, tree + "\\a\\f"},    {file_change::sync, tree},
      {file_change::remove, tree + "\\a\\f"},    {file_change::remove, tree + "\\a"},
      {file_change::remove, tree},               {file_change::open, dir + "\\kept"},
      {file_change::write, dir + "\\kept"},      {file_change::open, dir + "\\other"},
      {file_change::write, dir + "\\other"},     {file_change::rename, dir + "\\kept"},
  };
  check(done && seen == expected, "the hook sees each change with its path");
  check(refused && content(dir + "\\kept") == "kept", "a change the hook refuses is not made");
}

int interrupt(const std::string& file, bool hold) {
  handle_interruptions("interrupted\n");
  const removal_on_interruption removal(file);
  if (hold) hold_interruptions();
  std::printf("ready\n");
  std::fflush(stdout);
  // Polls every 10 ms for up to 6000 rounds, about a minute. The handlers and the removal are in
  // place before "ready" is printed and flushed, so a signal sent after that line is handled.
  for (int waited = 0; waited < 6000 && !interruption_requested(); ++waited) Sleep(10);
  // Exit status 3 tells a missing interruption apart from the 0 of one that came.
  if (!interruption_requested()) return 3;
  std::printf("requested\n");
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  // Arguments are taken from the wide command line and converted to UTF-8, so a Windows path keeps
  // its characters.
  wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(to_utf8(wide_argv[i]));
  if (args.size() == 4 && args[1] == "interrupt") return interrupt(args[2], args[3] == "hold");

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id in the name gives each run its own directory.
  const std::string dir = clean_path(to_utf8(temp)) + "\\file-calls-" + std::to_string(GetCurrentProcessId());
  if (!make_directory(dir)) return std::printf("cannot make %s\n", dir.c_str()), 1;
  // All the checks share dir and run in this order, because hook_sees_the_windows_calls needs the
  // target file that renamed_over leaves.
  removable_unless_held(dir);
  renamed_over(dir);
  at_path_until_moved_or_removed(dir);
  lock_taken_once(dir);
  directory_writable(dir);
  hook_sees_the_windows_calls(dir);
  (void)remove_tree(dir);  // the test's own directory
  std::printf("%s\n", failures == 0 ? "file calls: all checks hold" : "file calls: FAILED");
  // The exit status is 0 only when no check failed; skipped checks do not count.
  return failures == 0 ? 0 : 1;
}
