// Helpers for tests: temporary directories, files, and running commands
// such as the `git` peer and the built `pull` binary.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pull::testing {

// A fresh directory under the system's temporary directory, removed with
// its contents when the object goes.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  // The path joined with a relative name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct command_result {
  std::string output;  // standard output
  int exit_status = -1;
  long peak_kib = 0;  // the program's peak resident set
};

// Runs a program with arguments (no shell) in a directory, taking its
// standard output; standard error is passed through, and so is standard
// input unless an input is given.
command_result run(const std::vector<std::string>& argv, const std::string& directory = "",
                   const std::optional<std::string>& input = std::nullopt);

// Runs a command through `sh -c` in a directory; fails the current test
// when it fails. Gives its standard output.
std::string shell(const std::string& directory, const std::string& command);

// Runs `git` with fixed identities and dates in a directory; fails the
// current test when git fails. Gives git's standard output.
std::string git(const std::string& directory, const std::vector<std::string>& args);
// The text without its trailing line feeds, as git prints names and hashes.
std::string trim(std::string s);
// The text with every `from` in it replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// Runs the built pull binary with the arguments, in a directory.
command_result run_pull(const std::vector<std::string>& args, const std::string& directory = "");

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);

// Whether this build has AddressSanitizer, whose allocator keeps freed
// memory in quarantine and whose shadow memory takes most of the address
// space: what memory a run takes says little there.
constexpr bool built_with_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace pull::testing
