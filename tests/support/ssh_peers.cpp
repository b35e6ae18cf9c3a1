#include "support/ssh_peers.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/git_daemon.hpp"

extern char** environ;

namespace pull::testing {

namespace {

constexpr auto start_deadline = std::chrono::seconds(20);

pid_t spawn(std::vector<std::string> argv, const std::string& log_file, char** env = environ) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void stop_group(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  pid = -1;
}

bool accepts_connections(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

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

bool accepts_connections(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long: " + socket_path);
  socket_path.copy(address.sun_path, socket_path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

void make_ssh_key(const std::string& type, const std::string& path) {
  std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-f", path};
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

ssh_agent_process::ssh_agent_process() : socket_(dir_ / "agent.sock") {
  pid_ = spawn({"/usr/bin/ssh-agent", "-D", "-a", socket_}, dir_ / "agent.log");
  const auto deadline = std::chrono::steady_clock::now() + start_deadline;
  // The socket file appears when ssh-agent binds it, a moment before it
  // listens: wait until a connection is accepted.
  while (!accepts_connections(socket_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      stop_group(pid_);
      throw std::runtime_error("ssh-agent did not start");
    }
    ::usleep(10000);
  }
}

ssh_agent_process::~ssh_agent_process() { stop_group(pid_); }

void ssh_agent_process::add(const std::string& key_file) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("SSH_AUTH_SOCK=")) continue;
    env_text.emplace_back(*e);
  }
  env_text.push_back("SSH_AUTH_SOCK=" + socket_);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = spawn({"/usr/bin/ssh-add", "-q", key_file}, dir_ / "add.log", env.data());
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    throw std::runtime_error("ssh-add failed: " + read_file(dir_ / "add.log"));
  }
}

silent_ssh_agent::silent_ssh_agent() : socket_(dir_ / "silent.sock") {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long: " + socket_);
  socket_.copy(address.sun_path, socket_.size());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 8) != 0) {
    throw std::runtime_error("cannot listen on " + socket_);
  }
}

silent_ssh_agent::~silent_ssh_agent() {
  if (listener_ >= 0) ::close(listener_);
}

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
  for (std::size_t i = 0; i < host_key_types.size(); ++i) {
    const std::string key = dir_ / ("host_" + std::to_string(i));
    make_ssh_key(host_key_types[i], key);
    host_blobs_.push_back(public_key_blob(key + ".pub"));
    host_keys_.push_back(public_key_text(key + ".pub"));
    config += "HostKey " + key + "\n";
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
      host_blobs_.insert(host_blobs_.begin(), public_key_blob(key + "-cert.pub"));
      config += "HostCertificate " + key + "-cert.pub\n";
    }
  }
  write_file(dir_ / "authorized_keys", "");
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (start(free_port(), config)) return;
  }
  throw std::runtime_error("sshd does not start:\n" + log());
}

sshd_process::~sshd_process() { stop(); }

std::string sshd_process::known_hosts_lines(const std::string& host_field) const {
  std::string lines;
  for (const std::string& key : host_keys_) lines += host_field + " " + key + "\n";
  if (!certificate_authority_.empty()) lines += "@cert-authority " + host_field + " " + certificate_authority_ + "\n";
  return lines;
}

std::string sshd_process::host_public_key(std::size_t index) const { return host_keys_.at(index); }

void sshd_process::authorize(const std::string& public_key_file) {
  std::ofstream out(dir_ / "authorized_keys", std::ios::app);
  out << read_file(public_key_file);
}

std::string sshd_process::log() const { return path_exists(dir_ / "sshd.log") ? read_file(dir_ / "sshd.log") : ""; }

bool sshd_process::start(std::uint16_t port, const std::string& config) {
  const std::string file = dir_ / "sshd_config";
  write_file(file, config + "Port " + std::to_string(port) + "\n");
  pid_ = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", file}, dir_ / "sshd.log");
  const auto deadline = std::chrono::steady_clock::now() + start_deadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (accepts_connections(port)) {
      port_ = port;
      return true;
    }
    ::usleep(10000);
  }
  stop();
  return false;
}

void sshd_process::stop() { stop_group(pid_); }

socks_proxy_process::socks_proxy_process(const std::string& user, const std::string& password) {
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    const std::uint16_t port = free_port();
    std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    pid_ = spawn(argv, dir_ / "microsocks.log");
    const auto deadline = std::chrono::steady_clock::now() + start_deadline;
    while (std::chrono::steady_clock::now() < deadline) {
      int wstatus = 0;
      if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (accepts_connections(port)) {
        port_ = port;
        break;
      }
      ::usleep(10000);
    }
    if (port_ == 0) stop_group(pid_);
  }
  if (port_ == 0) throw std::runtime_error("microsocks does not start");
}

socks_proxy_process::~socks_proxy_process() { stop_group(pid_); }

std::string socks_proxy_process::log() const {
  return path_exists(dir_ / "microsocks.log") ? read_file(dir_ / "microsocks.log") : "";
}

}  // namespace pull::testing
