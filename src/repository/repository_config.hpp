// The repository's "config" file and the typed records taken from it.
//
// Reading builds every record, so a fault anywhere in the file fails the
// read. Only the repository's own file is read: there is no user or system
// file, no include and no environment override.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "repository/config_document.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

struct remote_config {
  std::string name;
  // Every "url" value in file order, rewritten by the url rules.
  std::vector<std::string> urls;
  // The values as written, held when a rule rewrote at least one of them.
  std::vector<std::string> urls_as_written;
  // Every "fetch" value in file order; each a valid refspec.
  std::vector<std::string> fetch;
};

struct url_rule {
  std::string base;    // the subsection name
  std::string prefix;  // the last "insteadOf" value
};

struct branch_config {
  std::string name;
  std::string remote;
  std::string merge;
  std::string rebase;
};

struct submodule_config {
  std::string name;
  std::string path;
  std::string url;
  std::string branch;
};

struct repository_config {
  static constexpr std::uint32_t default_pack_window = 10;

  bool bare = false;
  std::string worktree;
  std::string comment_char;
  std::string user_name, user_email;
  std::string author_name, author_email;
  std::string committer_name, committer_email;
  std::string default_branch;
  std::uint32_t pack_window = default_pack_window;
  // Keyed by their subsection's name.
  std::map<std::string, remote_config> remotes;
  std::map<std::string, url_rule> url_rules;
  std::map<std::string, branch_config> branches;
  std::map<std::string, submodule_config> submodules;
  // The document read, written back with the typed values set into it.
  config_document document;
};

// The records of a parsed document, URLs rewritten; the first invalid value
// fails.
result<repository_config> decode_config(config_document document);

// Reads "config" afresh; a missing file is the empty configuration.
result<repository_config> read_config(const rooted_file_space& repository_files);
// The remote of exactly this name, or "remote not found".
result<remote_config> find_remote(const rooted_file_space& repository_files, std::string_view name);
result<std::vector<remote_config>> list_remotes(const rooted_file_space& repository_files);

// Checks a remote before it is written; one without refspecs gets the
// default one, which must be valid too.
status validate_remote(remote_config& remote);
// The URL fetches go to: the first "url" value, or "remote config: empty
// URL" for a remote without one.
result<std::string> fetch_url(const remote_config& remote);
// Adds a new remote to the file ("remote already exists" when it is there).
status create_remote(const rooted_file_space& repository_files, remote_config remote);
// Validates the configuration, then gives the text of its document with the
// typed values set into it: what write_config writes.
result<std::string> encode_config(repository_config& config);
// Validates the configuration, then replaces "config" with it as a whole.
status write_config(const rooted_file_space& repository_files, repository_config& config);

}  // namespace pull
