// The search for a program in the directories of "PATH".
#include <string>
#include <vector>

#include "base/format.hpp"
#include "platform/child_process.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"

namespace pull::platform {

namespace {

// True only for a regular file with an execute bit for owner, group or others; a failed stat
// counts as not executable.
bool is_executable(const std::string& path) {
  const auto status = stat_path(path);
  return status && status->kind == file_kind::regular && (status->permissions & 0111) != 0;
}

// The entries of "PATH"; an empty one stands for the current directory, as
// join_path takes it.
std::vector<std::string> search_directories() {
  std::vector<std::string> directories;
  const std::optional<std::string> list = environment_variable("PATH");
  if (!list || list->empty()) return directories;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list->find(':', start);
    // For "/usr/bin::/bin" this pushes "/usr/bin", then "" between the two colons, then "/bin",
    // whose substr length npos - start runs to the string's end.
    directories.push_back(list->substr(start, end - start));
    if (end == std::string::npos) return directories;
    start = end + 1;
  }
}

error not_found(const std::string& name) {
  return error("exec: " + quote(name) + ": executable file not found in %PATH%", errors::program_not_found);
}

error found_in_current_directory(const std::string& name, const std::string& relative_path) {
  return error(name + " resolves to executable in current directory (./" + relative_path + ")");
}

}  // namespace

result<std::string> find_program(const std::string& name) {
  // A name holding a slash is used as given, relative or not, with no PATH search.
  if (name.find('/') != std::string::npos) {
    if (is_executable(name)) return name;
    return fail(not_found(name));
  }
  for (const std::string& directory : search_directories()) {
    const std::string candidate = join_path(directory, name);
    if (!is_executable(candidate)) continue;
    // A PATH entry that yields a relative path, such as the empty one, is refused with an error
    // rather than run.
    if (!is_absolute_path(candidate)) return fail(found_in_current_directory(name, candidate));
    return candidate;
  }
  return fail(not_found(name));
}

}  // namespace pull::platform
