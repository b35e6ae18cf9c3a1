// The OpenSSH client configuration: the user's file and the system's, read
// for the host name and port they give an SSH host.
//
// A file is an ordered list of host blocks; lines before the first "Host"
// line form a block that applies to every host. Keywords are compared
// without regard to case and values are kept exactly as written. "Include"
// brings in other files (glob patterns, relative ones under the profile's
// ".ssh"); a "Match" line, or includes nested six deep, make the file fail.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace pull::ssh {

// One parsed configuration file.
class ssh_config_file {
 public:
  // Parses a file's text. `profile_directory` anchors relative include
  // paths (under its ".ssh"); `depth` is the number of includes that led
  // here, 0 for a file read on its own.
  static result<ssh_config_file> parse(std::string_view text, const std::string& profile_directory, int depth = 0);
  // Reads and parses a file; nothing when it does not exist.
  static result<std::optional<ssh_config_file>> read(const std::string& path, const std::string& profile_directory,
                                                     int depth = 0);

  // The first value of the keyword for the host: blocks in order, and in a
  // block that applies its entries in order, an include searching its files.
  std::optional<std::string> find(std::string_view host, std::string_view keyword) const;

  struct block;
  ssh_config_file();
  ~ssh_config_file();
  ssh_config_file(ssh_config_file&&) noexcept;
  ssh_config_file& operator=(ssh_config_file&&) noexcept;

 private:
  std::vector<block> blocks_;
};

// True when a "Host" pattern list (patterns split at single blanks, "!"
// negating) applies to the host; "*" matches any run, "?" zero or one
// character, case counting.
bool ssh_host_patterns_match(std::string_view patterns, std::string_view host);

// The user's file and the system's as read together: when either could not
// be read or parsed, every lookup gives nothing.
class ssh_client_config {
 public:
  // Reads the two files (a missing one is empty).
  static ssh_client_config load(const std::string& user_file, const std::string& system_file,
                                const std::string& profile_directory);

  // "Hostname" or "Port" for the host: the user file first, then the system
  // file. An empty value, or a "Port" that is not all decimal digits, counts
  // as none; a "Port" that neither file gives is "22".
  std::optional<std::string> lookup(std::string_view host, std::string_view keyword) const;

  bool failed() const { return failed_; }

 private:
  std::shared_ptr<const ssh_config_file> user_;
  std::shared_ptr<const ssh_config_file> system_;
  bool failed_ = false;
};

// The process's configuration: "config" in ".ssh" of the account's profile
// directory ("HOME" when the account cannot be looked up) and the system's
// "ssh_config" in etc/ssh at the root, read once at the first call.
const ssh_client_config& process_ssh_client_config();

// `lookup` of the process's configuration. Never fails.
std::optional<std::string> ssh_config_lookup(std::string_view host, std::string_view keyword);

}  // namespace pull::ssh
