// pull <path>: brings the working copy at <path> up to date from its remote
// "origin" by fast-forward only and prints the commit it ends on.
#include <string>
#include <vector>

#include "base/terminal_text.hpp"
#include "cmd/pull/builtin_transports.hpp"
#include "cmd/pull/console.hpp"
#include "cmd/pull/head_commit.hpp"
#include "platform/process.hpp"
#include "pull/pull.hpp"
#include "repository/repository.hpp"

int main(int argc, char** argv) {
  using namespace pull;
  exit_when_out_of_memory();
  exit_when_interrupted();
  platform::use_one_heap();
  register_builtin_transports();
  const std::vector<std::string> arguments = platform::command_line_arguments(argc, argv);
  require_arguments(arguments, {"<path>"});

  const std::string& path = arguments[1];
  (void)platform::write_standard_output(path + "\n");  // console: a lost line changes nothing

  auto repo = open_repository(path, open_options{});
  exit_on_error(repo);

  auto tree = repo->working_tree();
  exit_on_error(tree);

  (void)print_info("git pull origin");  // console: a lost line changes nothing

  pull_options options;
  options.remote_name = "origin";
  exit_on_error(pull::pull(*repo, *tree, options));

  auto description = describe_head_commit(*repo);
  exit_on_error(description);
  // Author, date line and message are the repository's bytes.
  (void)platform::write_standard_output(terminal_text(*description) + "\n");  // console: a lost line changes nothing
  return 0;
}
