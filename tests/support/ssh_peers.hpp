// OpenSSH peers for the SSH transport's tests: `sshd` in the foreground on
// a free port of 127.0.0.1 with the test's own configuration, host keys and
// authorized keys; `ssh-agent` on a socket of its own; keys made by
// `ssh-keygen`. Each process is stopped when its object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace pull::testing {

// A new key pair without passphrase at `path` (and `path`.pub). Types:
// "ed25519", "ecdsa-256", "ecdsa-384", "ecdsa-521", "rsa", "dsa".
void make_ssh_key(const std::string& type, const std::string& path);

// The key blob of a public key file ("type base64 comment").
std::string public_key_blob(const std::string& public_key_file);
// The key of a public key file as a known-hosts line holds it: "type base64".
std::string public_key_text(const std::string& public_key_file);

class ssh_agent_process {
 public:
  ssh_agent_process();

  const std::string& socket_path() const { return socket_; }
  // Adds a private key with `ssh-add`.
  void add(const std::string& key_file);

 private:
  temp_dir dir_;
  std::string socket_;
  server_process agent_;
};

// An agent that takes connections and never answers: a Unix socket that
// listens and accepts nothing, so that requests are written and no reply
// ever comes.
class silent_ssh_agent {
 public:
  silent_ssh_agent();
  ~silent_ssh_agent();
  silent_ssh_agent(const silent_ssh_agent&) = delete;
  silent_ssh_agent& operator=(const silent_ssh_agent&) = delete;

  const std::string& socket_path() const { return socket_; }

 private:
  temp_dir dir_;
  std::string socket_;
  int listener_ = -1;
};

class sshd_process {
 public:
  // Host keys of the given types; `extra_config` lines come first in the
  // configuration, so that they win. With `host_certificate`, the first
  // host key is also served as a certificate signed by a test CA, whose
  // blob then comes first among the host key blobs; `certificate_arguments`
  // are given to `ssh-keygen -s` (principals, validity).
  explicit sshd_process(std::vector<std::string> host_key_types = {"ed25519"}, std::string extra_config = "",
                        bool host_certificate = false,
                        std::vector<std::string> certificate_arguments = {"-n", "127.0.0.1"});

  std::uint16_t port() const { return server_->port(); }
  // The blobs of the host keys, in the order of their types.
  const std::vector<std::string>& host_key_blobs() const { return host_blobs_; }
  // Known-hosts lines for the host field: one per host key, and with a
  // host certificate an "@cert-authority" line for the test CA.
  std::string known_hosts_lines(const std::string& host_field) const;
  // The host key of the given index as "type base64".
  std::string host_public_key(std::size_t index) const;
  // The test CA's key as "type base64" (with a host certificate).
  const std::string& certificate_authority() const { return certificate_authority_; }
  // Lets the public key log in.
  void authorize(const std::string& public_key_file);
  std::string log() const { return server_->log(); }
  const temp_dir& dir() const { return dir_; }

 private:
  temp_dir dir_;
  std::vector<std::string> host_blobs_;
  std::vector<std::string> host_keys_;  // "type base64" of each host key
  std::string certificate_authority_;   // "type base64" of the test CA, if any
  std::unique_ptr<server_process> server_;  // started once the keys are made
};

// microsocks on a free port of 127.0.0.1, with a user and password when
// given; it logs each connection it makes.
class socks_proxy_process {
 public:
  explicit socks_proxy_process(const std::string& user = "", const std::string& password = "");

  std::uint16_t port() const { return server_.port(); }
  std::string log() const { return server_.log(); }

 private:
  temp_dir dir_;
  server_process server_;
};

}  // namespace pull::testing
