#include "remote/daemon_transport.hpp"

#include "platform/tcp_connection.hpp"
#include "remote/command_session.hpp"
#include "remote/pkt_line.hpp"

namespace pull {

namespace {

constexpr std::int64_t daemon_port = 9418;

class daemon_command final : public command {
 public:
  daemon_command(std::unique_ptr<platform::tcp_connection> connection, std::string request)
      : connection_(std::move(connection)), request_(std::move(request)) {}

  byte_writer& input() override { return *connection_; }
  // The connection stays open for the response.
  status close_input() override { return {}; }
  byte_reader& output() override { return *connection_; }
  byte_reader* error_stream() override { return nullptr; }
  status start() override { return write_pkt_line(*connection_, request_); }
  status close() override { return connection_->close(); }

 private:
  std::unique_ptr<platform::tcp_connection> connection_;
  std::string request_;
};

}  // namespace

std::string daemon_request(std::string_view service, const endpoint& remote, std::int64_t port) {
  std::string line(service);
  line += ' ';
  line += remote.path;
  line += '\0';
  line += "host=";
  line += remote.host;
  if (port != daemon_port) line += ":" + std::to_string(port);
  line += '\0';
  return line;
}

result<std::unique_ptr<upload_pack_session>> daemon_transport::make_session(const endpoint& remote) {
  const std::int64_t port = remote.port < 1 ? daemon_port : remote.port;
  if (port > 65535) return fail("dial tcp " + remote.host + ":" + std::to_string(port) + ": invalid port");
  TRY_ASSIGN(auto connection, platform::tcp_connection::connect(remote.host, static_cast<std::uint16_t>(port), limits_));
  auto cmd = std::make_unique<daemon_command>(std::move(connection), daemon_request("git-upload-pack", remote, port));
  return command_session::open(std::move(cmd), limits_.error_line);
}

}  // namespace pull
