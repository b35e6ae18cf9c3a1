// The upload-pack session over Git's smart HTTP protocol: a discovery GET
// for the reference advertisement and, only when something is wanted, one
// POST that carries the whole request and answers with the pack.
#pragma once

#include <memory>
#include <optional>

#include "remote/endpoint.hpp"
#include "remote/http/http_client.hpp"
#include "remote/http/proxy_choice.hpp"
#include "remote/upload_pack_session.hpp"

namespace pull {

class smart_http_session final : public upload_pack_session {
 public:
  smart_http_session(endpoint remote, std::unique_ptr<http_client> client, const proxy_environment& proxies);

  result<const advertised_references*> get_advertised_references() override;
  result<upload_pack_response> upload_pack(const upload_pack_request& request) override;
  status close_session() override;

  // The endpoint as a redirected discovery left it.
  const endpoint& current_endpoint() const { return endpoint_; }

 private:
  result<advertised_references> discover_references();
  http_headers common_headers() const;

  endpoint endpoint_;
  std::unique_ptr<http_client> client_;
  const proxy_environment& proxies_;
  std::optional<std::string> authorization_;
  std::optional<advertised_references> advertised_;
};

// The endpoint that a discovery whose last request went to `last_url` leaves:
// when that address's decoded path ends in "/info/refs", its scheme, host,
// port (the scheme's default when it names none) and the path before
// "/info/refs"; user and password stay. Otherwise the endpoint unchanged.
endpoint follow_redirected_endpoint(const endpoint& remote, std::string_view last_url);

}  // namespace pull
