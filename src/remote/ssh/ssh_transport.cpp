/*
 * Implements the SSH transport. `make_session` resolves the user name, opens the agent, builds the
 * host-key check, dials, establishes the connection, authenticates with the agent's keys and opens
 * a session channel. It then wraps all of these in an `ssh_command` running git-upload-pack on the
 * quoted path. `ssh_command` forwards its streams to the channel and owns the agent, connection
 * and channel until `close`.
 */
#include "remote/ssh/ssh_transport.hpp"

#include <vector>

#include "base/format.hpp"
#include "platform/process.hpp"
#include "platform/user_account.hpp"
#include "remote/command_session.hpp"
#include "remote/ssh/agent_client.hpp"
#include "remote/ssh/known_hosts.hpp"
#include "remote/ssh/session_channel.hpp"
#include "remote/ssh/ssh_connection.hpp"
#include "remote/ssh/ssh_dial.hpp"
#include "remote/ssh/user_authentication.hpp"

namespace pull::ssh {

namespace {

class ssh_command final : public command {
 public:
  ssh_command(std::string command_line, std::unique_ptr<agent_connection> agent,
              std::unique_ptr<ssh_connection> connection, std::unique_ptr<session_channel> channel)
      : command_line_(std::move(command_line)), agent_(std::move(agent)), connection_(std::move(connection)),
        channel_(std::move(channel)) {}
  ~ssh_command() override { (void)close(); }

  byte_writer& input() override { return channel_->input(); }
  status close_input() override { return channel_->close_input(); }
  byte_reader& output() override { return channel_->output(); }
  byte_reader* error_stream() override { return &channel_->error_output(); }
  status start() override { return channel_->exec(command_line_); }

  // `connected_` makes `close` run once, whether called directly or from the destructor. The
  // channel's result is dropped and the connection's is returned.
  status close() override {
    if (!connected_) return {};
    connected_ = false;
    (void)channel_->close();
    return connection_->close();
  }

 private:
  std::string command_line_;
  // Kept for the life of the connection, never closed by it.
  std::unique_ptr<agent_connection> agent_;
  std::unique_ptr<ssh_connection> connection_;
  std::unique_ptr<session_channel> channel_;
  bool connected_ = true;
};

error handshake_failure(error inner) { return error::wrap("ssh: handshake failed", std::move(inner)); }

}  // namespace

result<std::string> ssh_user_name(const endpoint& remote) {
  if (!remote.user.empty()) return remote.user;
  // The account lookup comes first, USER only when it gives nothing.
  std::string name = platform::account_name().value_or(platform::environment_variable("USER").value_or(""));
  if (name.empty()) return fail("failed to get username");
  return name;
}

std::string remote_command_line(std::string_view command, std::string_view path) {
  std::string line(command);
  line += " '";
  // Wraps the path in single quotes and writes each quote inside as '\'': the path a'b becomes
  // 'a'\''b'.
  for (const char c : path) {
    if (c == '\'') {
      line += "'\\''";
    } else {
      line += c;
    }
  }
  line += '\'';
  return line;
}

result<std::unique_ptr<upload_pack_session>> ssh_transport::make_session(const endpoint& remote) {
  TRY_ASSIGN(const std::string user, ssh_user_name(remote));
  auto agent = open_ssh_agent(limits_.agent_reply);
  if (!agent) return fail("error creating SSH agent: " + quote(agent.error().message()));
  host_key_check check = check_;
  // With no check supplied, the known-hosts files are read afresh for each session.
  if (!check) {
    TRY_ASSIGN(const std::vector<std::string> files, default_known_hosts_files());
    TRY_ASSIGN(known_hosts_database known, load_known_hosts(files));
    check = known_hosts_host_key_check(std::move(known));
  }
  TRY_ASSIGN(dialled_server server, dial_ssh_server(remote, limits_));
  auto connection = ssh_connection::establish(std::move(server.connection), server.address, std::move(check),
                                                   rekey_);
  if (!connection) return fail(handshake_failure(connection.error()));
  auto authenticated = authenticate_user(**connection, user, **agent);
  // The connection is closed before the error is returned, which also joins its reader thread.
  if (!authenticated) {
    (void)(*connection)->close();
    return fail(handshake_failure(authenticated.error()));
  }
  auto channel = std::make_unique<session_channel>(**connection);
  auto opened = channel->open();
  if (!opened) {
    (void)(*connection)->close();
    return fail(opened.error());
  }
  auto cmd = std::make_unique<ssh_command>(remote_command_line("git-upload-pack", remote.path), std::move(*agent),
                                           std::move(*connection), std::move(channel));
  return command_session::open(std::move(cmd), limits_.error_line);
}

}  // namespace pull::ssh
