// The SSH transport: "git-upload-pack" run as a remote command over an SSH
// connection authenticated by the keys of the user's SSH agent, for ssh://
// URLs and the scp-like "[user@]host:path" form.
#pragma once

#include <string>
#include <string_view>

#include "platform/wait_limits.hpp"
#include "remote/endpoint.hpp"
#include "remote/ssh/host_key_check.hpp"
#include "remote/ssh/rekey_limits.hpp"
#include "remote/transport_registry.hpp"

namespace pull::ssh {

class ssh_transport final : public transport {
 public:
  // Trusts the servers whose host keys the known-hosts files hold; they are
  // read afresh for each connection, and never written.
  explicit ssh_transport(platform::wait_limits limits = {}) : limits_(limits) {}
  // Trusts what `check` accepts instead, reading no known-hosts file.
  explicit ssh_transport(host_key_check check, platform::wait_limits limits = {})
      : check_(std::move(check)), limits_(limits) {}
  result<std::unique_ptr<upload_pack_session>> make_session(const endpoint& remote) override;
  // When the client itself starts a new key exchange on the connections
  // made from now on; the defaults serve every real use.
  void set_rekey_limits(const rekey_limits& limits) { rekey_ = limits; }

 private:
  host_key_check check_;
  platform::wait_limits limits_;
  rekey_limits rekey_;
};

// The user name sent: the endpoint's, else the operating system's account,
// else USER; "failed to get username" when that is empty.
result<std::string> ssh_user_name(const endpoint& remote);

// "<command> '<path>'", each single quote of the path written as '\''.
std::string remote_command_line(std::string_view command, std::string_view path);

}  // namespace pull::ssh
