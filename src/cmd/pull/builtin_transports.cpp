/*
 * Registers every transport compiled in under the URL scheme names it serves; http and https share
 * one object, and exist only when PULL_HTTP is defined.
 */
#include "cmd/pull/builtin_transports.hpp"

#include "remote/daemon_transport.hpp"
#ifdef PULL_HTTP
#include "remote/http/http_transport.hpp"
#endif
#include "remote/local_transport.hpp"
#include "remote/ssh/ssh_transport.hpp"
#include "remote/transport_registry.hpp"

namespace pull {

void register_builtin_transports() {
  // Statics outlive every registered pointer.
  static local_transport local;
  static daemon_transport daemon;
  register_transport("file", &local);
  register_transport("git", &daemon);
#ifdef PULL_HTTP
  static http_transport http;
  register_transport("http", &http);
  register_transport("https", &http);
#endif
  static ssh::ssh_transport ssh;
  register_transport("ssh", &ssh);
}

}  // namespace pull
