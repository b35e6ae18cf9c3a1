/*
 * Prepares and starts OpenSSH programs and microsocks for tests, built on run, read_file,
 * write_file and temp_dir from the test support, and on server_process. Keys come from running
 * ssh-keygen, and public key files are read back both as "type base64" text and as decoded blobs.
 * sshd_process assembles its configuration in memory, makes the host keys and an optional
 * certificate, and only then starts sshd. Every class declares its temp_dir before the members
 * built from it, so the directory exists when they are initialised.
 */
#include "support/ssh_peers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/sockets.hpp"

namespace pull::testing {

namespace {

// Skips every character outside the alphabet, padding and whitespace included, and emits a byte
// whenever eight bits have gathered; leftover bits are dropped. Example: in "QQ==", Q is 16 twice,
// 12 bits in all, and their top eight make 65, the byte 'A'.
std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) continue;
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

void make_ssh_key(const std::string& type, const std::string& path) {
  std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-f", path};
  // With "ecdsa-384", the text after "ecdsa-", here 384, becomes the -b key size.
  if (type.starts_with("ecdsa-")) {
    argv.insert(argv.end(), {"-t", "ecdsa", "-b", type.substr(6)});
  } else if (type == "rsa") {
    argv.insert(argv.end(), {"-t", "rsa", "-b", "2048"});
  } else {
    argv.insert(argv.end(), {"-t", type});
  }
  if (run(argv).exit_status != 0) throw std::runtime_error("ssh-keygen failed for " + type);
}

std::string public_key_blob(const std::string& public_key_file) {
  std::istringstream in(read_file(public_key_file));
  std::string type, encoded;
  in >> type >> encoded;
  return base64_decode(encoded);
}

std::string public_key_text(const std::string& public_key_file) {
  std::istringstream in(read_file(public_key_file));
  std::string type, encoded;
  in >> type >> encoded;
  return type + " " + encoded;
}

ssh_agent_process::ssh_agent_process()
    : socket_(dir_ / "agent.sock"),
      // The socket file appears when ssh-agent binds it, a moment before it
      // listens: it is ready once a connection is accepted.
      agent_("ssh-agent", dir_ / "agent.log", {"/usr/bin/ssh-agent", "-D", "-a", socket_},
             [this] { return accepts_connections(socket_); }) {}

void ssh_agent_process::add(const std::string& key_file) {
  // The socket and key paths reach sh as $1 and $2 rather than inside the command text, and 2>&1
  // puts ssh-add's errors into the output that the exception shows.
  const command_result added =
      run({"sh", "-c", "SSH_AUTH_SOCK=\"$1\" exec /usr/bin/ssh-add -q \"$2\" 2>&1", "sh", socket_, key_file});
  if (added.exit_status != 0) throw std::runtime_error("ssh-add failed: " + added.output);
}

silent_ssh_agent::silent_ssh_agent() : socket_(dir_ / "silent.sock"), listener_(unix_listener(socket_, 8)) {}

silent_ssh_agent::~silent_ssh_agent() { ::close(listener_); }

sshd_process::sshd_process(std::vector<std::string> host_key_types, std::string extra_config,
                           bool host_certificate, std::vector<std::string> certificate_arguments) {
  ::mkdir("/run/sshd", 0755);
  std::string config = extra_config +
      "ListenAddress 127.0.0.1\n"
      "AuthorizedKeysFile " + dir_ / "authorized_keys" + "\n"
      "PasswordAuthentication no\n"
      "KbdInteractiveAuthentication no\n"
      "UsePAM no\n"
      "StrictModes no\n"
      "PidFile none\n"
      "LogLevel VERBOSE\n"
      // bash reads the account's ~/.bashrc for a command that sshd runs,
      // unless it is a nested shell: this keeps the account's start-up
      // files (and their time) out of every remote command.
      "SetEnv SHLVL=1\n";
  // Each key goes to host_<index> in the directory, and its blob and text are kept in the order of
  // the types.
  for (std::size_t i = 0; i < host_key_types.size(); ++i) {
    const std::string key = dir_ / ("host_" + std::to_string(i));
    make_ssh_key(host_key_types[i], key);
    host_blobs_.push_back(public_key_blob(key + ".pub"));
    host_keys_.push_back(public_key_text(key + ".pub"));
    config += "HostKey " + key + "\n";
    // Only the first host key is certified, by an Ed25519 CA made next to it; -h makes it a host
    // certificate.
    if (i == 0 && host_certificate) {
      const std::string ca = dir_ / "host_ca";
      make_ssh_key("ed25519", ca);
      certificate_authority_ = public_key_text(ca + ".pub");
      std::vector<std::string> argv{"ssh-keygen", "-q", "-s", ca, "-I", "test host", "-h"};
      argv.insert(argv.end(), certificate_arguments.begin(), certificate_arguments.end());
      argv.push_back(key + ".pub");
      if (run(argv).exit_status != 0) {
        throw std::runtime_error("ssh-keygen cannot certify the host key");
      }
      // The certificate's blob is put before the key blobs.
      host_blobs_.insert(host_blobs_.begin(), public_key_blob(key + "-cert.pub"));
      config += "HostCertificate " + key + "-cert.pub\n";
    }
  }
  // Created empty so that authorize only ever appends to it.
  write_file(dir_ / "authorized_keys", "");
  // The command is called with each launch's port, so sshd_config is rewritten with that Port
  // line. -D keeps sshd in the foreground, and -e sends its log to standard error, which
  // server_process appends to sshd.log.
  server_ = std::make_unique<server_process>("sshd", dir_ / "sshd.log", [&](const std::vector<std::uint16_t>& ports) {
    const std::string file = dir_ / "sshd_config";
    write_file(file, config + "Port " + std::to_string(ports[0]) + "\n");
    return std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", file};
  });
}

std::string sshd_process::known_hosts_lines(const std::string& host_field) const {
  std::string lines;
  for (const std::string& key : host_keys_) lines += host_field + " " + key + "\n";
  // The @cert-authority line is added only when a CA key was made, that is with a host
  // certificate.
  if (!certificate_authority_.empty()) lines += "@cert-authority " + host_field + " " + certificate_authority_ + "\n";
  return lines;
}

std::string sshd_process::host_public_key(std::size_t index) const { return host_keys_.at(index); }

void sshd_process::authorize(const std::string& public_key_file) {
  std::ofstream out(dir_ / "authorized_keys", std::ios::app);
  out << read_file(public_key_file);
}

socks_proxy_process::socks_proxy_process(const std::string& user, const std::string& password)
    : server_("microsocks", dir_ / "microsocks.log", [&](const std::vector<std::uint16_t>& ports) {
        std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(ports[0])};
        if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
        return argv;
      }) {}

}  // namespace pull::testing
