// The ".git" file of a working copy. What its content names is a full
// path, clean when it was relative, and the file a new submodule gets for
// that directory (its path relative to the working copy) names it again.
// The same bytes as the ".git" file of a scratch working copy open the
// directory named, fail as the content alone fails, and open the scratch
// repository beside it exactly when the content names that one.
#include "base/unicode.hpp"
#include "fuzz_support.hpp"
#include "platform/file_system.hpp"
#include "repository/repository.hpp"

namespace {

using namespace pull;

struct scratch_tree {
  std::string root;
  std::string copy;   // the working copy whose ".git" file is the input
  std::string store;  // a repository directory: "HEAD" alone
};

const scratch_tree& tree() {
  static const scratch_tree made = [] {
    scratch_tree t;
    t.root = fuzzing::scratch_directory() + "/git-file";
    t.copy = t.root + "/copy";
    t.store = t.root + "/store";
    fuzzing::write_scratch_file(t.store + "/HEAD", "ref: refs/heads/master\n");
    fuzzing::write_scratch_file(t.copy + "/.git", "");
    return t;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = fuzzing::as_text(data, size);
  const scratch_tree& t = tree();
  auto named = parse_git_file(content, t.copy);
  if (named) {
    FUZZ_CHECK(platform::is_absolute_path(*named));
    const std::string clean = platform::clean_path(*named);
    // Relative content is joined and cleaned; absolute content stands.
    if (!platform::is_absolute_path(trim_space(content.substr(8, content.find('\n') - 8)))) FUZZ_CHECK(*named == clean);
    if (auto relative = platform::relative_path(t.copy, clean);
        relative && trim_space(*relative) == *relative && relative->find('\n') == std::string::npos) {
      auto again = parse_git_file("gitdir: " + *relative + "\n", t.copy);
      FUZZ_CHECK(again && *again == clean);
    }
  }

  fuzzing::write_scratch_file(t.copy + "/.git", content);
  auto opened = open_repository(t.copy, open_options{});
  if (!named) {
    FUZZ_CHECK(!opened && opened.error().message() == named.error().message());
    return 0;
  }
  const std::string clean = platform::clean_path(*named);
  if (clean == t.store) FUZZ_CHECK(opened);
  if (!opened) return 0;
  FUZZ_CHECK(opened->directory() == *named);
  FUZZ_CHECK(opened->worktree_directory() == t.copy);
  // Within the scratch tree only the repository holds a "HEAD".
  FUZZ_CHECK(clean == t.store || !(clean + "/").starts_with(t.root + "/"));
  return 0;
}
