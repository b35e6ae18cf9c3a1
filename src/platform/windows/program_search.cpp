// The search for a program as the system's shell does it: the extensions of
// "PATHEXT", the current directory first, then the directories of "PATH".
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/quoted_list.hpp"
#include "platform/child_process.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"

namespace pull::platform {

namespace {

std::string lower_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// From "PATHEXT", lower-cased, each with its leading ".".
std::vector<std::string> program_extensions() {
  const std::optional<std::string> list = environment_variable("PATHEXT");
  if (!list || list->empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> extensions;
  for (std::string& extension : split(lower_case(*list), ';')) {
    if (extension.empty()) continue;
    extensions.push_back(extension[0] == '.' ? extension : "." + extension);
  }
  return extensions;
}

// The entries of "PATH": split at ";" outside double quotes, the quotes
// then dropped. An empty entry stands for the current directory, as
// join_path takes it.
std::vector<std::string> search_directories() {
  const std::optional<std::string> list = environment_variable("PATH");
  if (!list || list->empty()) return {};
  return split_quoted_list(*list);
}

bool has_name_separator(std::string_view name) { return name.find_first_of(":\\/") != std::string_view::npos; }

// Whether the last element of the path holds a ".".
bool has_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::size_t separator = path.find_last_of(":\\/");
  return separator == std::string_view::npos || separator < dot;
}

bool is_file(const std::string& path) {
  const auto status = stat_path(path);
  return status && status->kind != file_kind::directory;
}

// The path as it stands when it has an extension and names a file, else the
// first of the path with each extension appended that names a file.
std::optional<std::string> find_with_extensions(const std::string& path, const std::vector<std::string>& extensions) {
  if (has_extension(path) && is_file(path)) return path;
  for (const std::string& extension : extensions) {
    if (is_file(path + extension)) return path + extension;
  }
  return std::nullopt;
}

error not_found(const std::string& name) {
  return error("exec: " + quote(name) + ": executable file not found in %PATH%", errors::program_not_found);
}

error found_in_current_directory(const std::string& name, const std::string& relative_path) {
  return error(name + " resolves to executable in current directory (.\\" + relative_path + ")");
}

}  // namespace

result<std::string> find_program(const std::string& name) {
  const std::vector<std::string> extensions = program_extensions();
  if (has_name_separator(name)) {
    if (auto found = find_with_extensions(name, extensions)) return *found;
    return fail(not_found(name));
  }
  std::vector<std::string> directories = search_directories();
  directories.insert(directories.begin(), ".");
  for (const std::string& directory : directories) {
    const auto found = find_with_extensions(join_path(directory, name), extensions);
    if (!found) continue;
    if (!is_absolute_path(*found)) return fail(found_in_current_directory(name, *found));
    return *found;
  }
  return fail(not_found(name));
}

}  // namespace pull::platform
