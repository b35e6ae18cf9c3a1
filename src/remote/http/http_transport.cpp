/*
 * Each session gets a new HTTP client with the transport's wait limits and the process's proxy
 * settings.
 */
#include "remote/http/http_transport.hpp"

#include "remote/http/proxy_choice.hpp"
#include "remote/http/smart_http_session.hpp"

namespace pull {

result<std::unique_ptr<upload_pack_session>> http_transport::make_session(const endpoint& remote) {
  return std::unique_ptr<upload_pack_session>(
      std::make_unique<smart_http_session>(remote, make_http_client(limits_), process_proxy_environment()));
}

}  // namespace pull
