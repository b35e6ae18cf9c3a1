// A seam for tests in the operations that change files: each calls a hook
// first, through which a test fails that operation (as a full disk or a
// refused permission would) or ends the process there (as a kill would).
// No hook is set outside tests.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace pull::platform {

enum class file_change {
  open,  // an open that may create, empty or write the file
  write,
  truncate,
  sync,  // of a file or of a directory
  rename,
  remove,
  make_directory,
  symbolic_link,
};

// Called before each operation of that kind, on whichever thread makes it
// (the hook is called from several threads at once), with the operation and
// the full path it changes (for a rename, its target). An error it gives
// fails the operation instead, before the system is asked; nothing lets it
// go ahead. The operations: open_file for writing, reading and writing,
// creating or truncating (open); file::write, file::truncate; file::sync
// and sync_directory (sync); rename_path (rename); remove_path and each
// single removal of remove_tree (remove); make_directory and each directory
// that make_directories makes (make_directory); create_symbolic_link.
using file_change_hook = std::function<std::optional<error>(file_change, const std::string& path)>;

// Sets the hook; an empty one removes it. Not to be called while another
// thread may be changing files.
void set_file_change_hook(file_change_hook hook);

}  // namespace pull::platform

namespace pull::platform {

// For the platform's own file calls: what the hook gives for the operation,
// nothing when no hook is set.
std::optional<error> file_change_fault(file_change change, const std::string& path);

// The same as a status, for TRY: the hook's error, else success.
inline status file_change_allowed(file_change change, const std::string& path) {
  if (std::optional<error> fault = file_change_fault(change, path)) return fail(std::move(*fault));
  return {};
}

}  // namespace pull::platform
