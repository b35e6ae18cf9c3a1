// A transport's session with the remote's upload-pack service: the
// reference advertisement, one request and its response, and the end.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "remote/advertised_references.hpp"
#include "remote/endpoint.hpp"
#include "remote/upload_pack_request.hpp"
#include "remote/upload_pack_response.hpp"

namespace pull {

class upload_pack_session {
 public:
  virtual ~upload_pack_session() = default;

  // The advertisement, decoded on the first call and kept; "multi_ack",
  // "multi_ack_detailed" and "thin-pack" are already removed from it.
  virtual result<const advertised_references*> get_advertised_references() = 0;
  // Sends the one request and gives the response, whose pack data follows.
  virtual result<upload_pack_response> upload_pack(const upload_pack_request& request) = 0;
  // Ends the session; a second call does nothing.
  virtual status close_session() = 0;
};

// Parses the URL, picks the transport by its protocol and opens a session.
result<std::unique_ptr<upload_pack_session>> open_upload_pack_session(std::string_view url, bool insecure_skip_tls,
                                                                      std::string_view ca_bundle);

}  // namespace pull
