// The failures that every transport shares, recognised by identity.
#pragma once

#include "base/error.hpp"

namespace pull {

namespace errors {
extern const error_identity repository_not_found;
extern const error_identity empty_remote_repository;
extern const error_identity authentication_required;
extern const error_identity authorization_failed;
extern const error_identity empty_upload_pack_request;
extern const error_identity invalid_auth_method;
extern const error_identity session_already_established;
extern const error_identity permanent_client_error;
extern const error_identity unexpected_client_error;
}  // namespace errors

// "permanent client error: %s": an address that is not a usable URL, or an
// HTTP request that cannot be built.
error permanent_client_error(const error& inner);
// "unexpected client error: %s": an HTTP exchange that failed or ended with
// an unexpected status.
error unexpected_client_error(const error& inner);

}  // namespace pull
