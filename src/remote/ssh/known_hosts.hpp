// OpenSSH known-hosts files: which ones are read, their entries, and the
// check of a server's host key (or host certificate) against them. Nothing
// is ever written to these files, and no key is taken on first sight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace pull::ssh {

// One pattern of a host field: "!" negates it; the port is "22" unless the
// pattern names one ("[host]:port", or "host:port" with exactly one ":").
struct known_host_pattern {
  bool negated = false;
  std::string host;  // "*" any run, "?" one character
  std::string port;
};

// A host field "|1|salt|hash": HMAC-SHA1 of the host's normal form.
struct hashed_known_host {
  std::string salt;
  std::string hash;
};

struct known_host_entry {
  bool cert_authority = false;  // "@cert-authority"
  std::variant<std::vector<known_host_pattern>, hashed_known_host> hosts;
  std::string key_type;  // the key's algorithm name
  std::string key;       // the key's wire form
  std::string file;
  int line = 0;
};

struct known_hosts_database {
  std::vector<known_host_entry> entries;  // files in order, lines in order
  std::set<std::string, std::less<>> revoked;  // wire forms of "@revoked" keys
};

// The known-hosts files that exist: the paths of "SSH_KNOWN_HOSTS" (split at
// ";" outside double quotes, the quotes removed) when it is not empty, else
// the home directory's ".ssh/known_hosts" and "/etc/ssh/ssh_known_hosts".
// Fails with the system's error for a path that cannot be looked up, and
// with "unable to find any valid known_hosts file, set SSH_KNOWN_HOSTS env
// variable" when none exists.
result<std::vector<std::string>> default_known_hosts_files();

// Reads the files in order. A line that does not parse fails the whole load
// with "knownhosts: <file>:<line>: <cause>"; a file that cannot be opened
// with the system's error.
result<known_hosts_database> load_known_hosts(const std::vector<std::string>& files);

// Parses one file's text into the database (the part of load_known_hosts
// after opening a file).
status add_known_hosts(known_hosts_database& database, std::string_view text, const std::string& file);

// Verifies a signature made by a key over data: the signer's key and the
// signature in their wire forms. The SSH transport supplies it.
using ssh_signature_verifier = std::function<status(std::span<const std::byte> signer_key_blob,
                                                    std::span<const std::byte> signed_data,
                                                    std::span<const std::byte> signature_blob)>;

// Checks the server's host key (its wire form) for the dialled address
// ("host:port", after the client configuration's rewriting) and the
// connection's remote address. A plain key must be the first one of its type
// among the entries matching the dialled host and port ("knownhosts: key is
// revoked", "knownhosts: key mismatch", "knownhosts: key is unknown",
// "knownhosts: SplitHostPort(<address>): <why>"); a host certificate must be
// signed by a matching "@cert-authority" key and be valid for the host now
// (the "ssh: ..." certificate texts). The verifier checks the certificate's
// signature.
status known_hosts_check(const known_hosts_database& database, std::string_view dial_address,
                         std::string_view remote_address, std::span<const std::byte> host_key,
                         const ssh_signature_verifier& verify_signature);

// The same at a given time, in seconds since 1970.
status known_hosts_check_at(const known_hosts_database& database, std::string_view dial_address,
                            std::string_view remote_address, std::span<const std::byte> host_key,
                            const ssh_signature_verifier& verify_signature, std::int64_t now);

// The form of a host and port that hashed entries hash: the host for port
// "22" (in brackets when it holds ":"), else "[host]:port".
std::string known_host_normal_form(std::string_view host, std::string_view port);

}  // namespace pull::ssh
