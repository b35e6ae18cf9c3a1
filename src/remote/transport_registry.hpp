// The transports by protocol name. The program registers the ones it carries
// at start-up (cmd/pull/builtin_transports.hpp), before the command runs, and
// a test the ones it uses; the registry is only read afterwards.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "remote/endpoint.hpp"

namespace pull {

class upload_pack_session;

// Opens sessions with a remote's upload-pack service.
class transport {
 public:
  virtual ~transport();
  virtual result<std::unique_ptr<upload_pack_session>> make_session(const endpoint& remote) = 0;
};

// Sets the transport of a protocol; the registry does not own it.
void register_transport(std::string protocol, transport* chosen);

// The transport registered for the endpoint's protocol, looked up by exact
// text. "http", "https", "ssh", "git" and "file" have entries from the start
// that hold no transport until one is registered.
result<transport*> choose_transport(const endpoint& remote);

}  // namespace pull
