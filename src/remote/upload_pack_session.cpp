/*
 * Opens an upload-pack session for a URL: the parsed endpoint takes the TLS options before a
 * transport is chosen for it, and that transport makes the session.
 */
#include "remote/upload_pack_session.hpp"

#include "remote/endpoint.hpp"
#include "remote/transport_registry.hpp"

namespace pull {

result<std::unique_ptr<upload_pack_session>> open_upload_pack_session(std::string_view url, bool insecure_skip_tls,
                                                                      std::string_view ca_bundle) {
  TRY_ASSIGN(endpoint remote, parse_endpoint(url));
  remote.insecure_skip_tls = insecure_skip_tls;
  remote.ca_bundle = std::string(ca_bundle);
  TRY_ASSIGN(transport * chosen, choose_transport(remote));
  return chosen->make_session(remote);
}

}  // namespace pull
