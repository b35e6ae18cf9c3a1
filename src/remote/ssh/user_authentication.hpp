// User authentication (RFC 4252): the method "none", then "publickey" with
// the keys of an SSH agent, in the agent's order.
#pragma once

#include <string>

#include "base/error.hpp"
#include "remote/ssh/agent_client.hpp"
#include "remote/ssh/ssh_connection.hpp"

namespace pull::ssh {

// Authenticates the user for the service "ssh-connection"; the agent's keys
// are listed only when "none" is refused and the server allows "publickey".
// Failure: "ssh: unable to authenticate, attempted methods %v, no supported
// methods remain".
status authenticate_user(ssh_connection& connection, const std::string& user, agent_connection& agent);

}  // namespace pull::ssh
