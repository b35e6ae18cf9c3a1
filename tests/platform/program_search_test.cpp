// The search for a program in "PATH", on the POSIX side.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "platform/file_system.hpp"
#include "support/test_support.hpp"

namespace pull::platform {
namespace {

using pull::testing::temp_dir;
using pull::testing::write_file;

// Sets "PATH" and the current directory for the object's lifetime.
class search_setting {
 public:
  // Saves "PATH" and the current directory before changing into `directory`, so that relative
  // "PATH" entries such as "bin", "./bin/", "." or an empty element resolve inside the test's
  // directory. An unset "PATH" stays an empty optional, so the destructor unsets it again rather
  // than leaving it set to an empty string.
  explicit search_setting(const std::string& directory) {
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) old_directory_ = cwd;
    EXPECT_EQ(::chdir(directory.c_str()), 0);
  }
  // Puts back what the constructor saved; it runs after the table loop, so every row's "PATH" is
  // undone at once.
  ~search_setting() {
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    EXPECT_EQ(::chdir(old_directory_.c_str()), 0);
  }
  search_setting(const search_setting&) = delete;
  search_setting& operator=(const search_setting&) = delete;

  void set_path(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }

 private:
  std::optional<std::string> old_path_;
  std::string old_directory_;
};

// The mode decides the outcome: the 0644 copy under "plain" has the same name as the 0755 one
// under "bin" but is passed over.
void write_program(const std::string& path, mode_t mode) {
  write_file(path, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(FindProgram, Table) {
  temp_dir dir;
  for (const char* sub : {"bin", "plain", "folder", "folder/prog"}) ASSERT_TRUE(make_directory(dir / sub));
  write_program(dir / "bin/prog", 0755);
  write_program(dir / "plain/prog", 0644);
  write_program(dir / "here", 0700);
  search_setting setting(dir.path());
  const std::string found_here = "resolves to executable in current directory";
  const auto not_found = [](const std::string& name) {
    return "exec: \"" + name + "\": executable file not found in %PATH%";
  };
  // An empty `failure` marks a row that must succeed with `found`. Rows whose first match comes
  // through a relative "PATH" entry fail with the "current directory" message. Names holding a
  // slash skip the search: "bin/prog" comes back unchanged, while a non-executable file or a
  // directory gives "not found".
  const struct {
    std::string path, name, found;
    std::string failure;
  } cases[] = {
      {dir / "bin", "prog", dir / "bin/prog", ""},
      {dir / "folder:" + dir / "plain:" + dir / "bin", "prog", dir / "bin/prog", ""},
      {"bin:" + dir / "bin", "prog", "", "prog " + found_here + " (./bin/prog)"},
      {"./bin/", "prog", "", "prog " + found_here + " (./bin/prog)"},
      {dir / "plain::" + dir / "bin", "here", "", "here " + found_here + " (./here)"},
      {".", "here", "", "here " + found_here + " (./here)"},
      {dir / "plain:" + dir / "folder", "prog", "", not_found("prog")},
      {"", "prog", "", not_found("prog")},
      {"", dir / "bin/prog", dir / "bin/prog", ""},
      {"", "bin/prog", "bin/prog", ""},
      {dir / "bin", dir / "plain/prog", "", not_found(dir / "plain/prog")},
      {dir / "bin", dir / "folder/prog", "", not_found(dir / "folder/prog")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path + " name=" + c.name);
    setting.set_path(c.path);
    auto found = find_program(c.name);
    if (c.failure.empty()) {
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(*found, c.found);
    } else {
      ASSERT_FALSE(found) << *found;
      EXPECT_EQ(found.error().message(), c.failure);
    }
  }
}

}  // namespace
}  // namespace pull::platform
