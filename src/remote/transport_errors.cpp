/*
 * Defines the shared transport failure identities with their texts. The two wrappers put the
 * identity's name in front of an inner error and attach the identity, so callers can recognise the
 * failure by identity rather than by text.
 */
#include "remote/transport_errors.hpp"

namespace pull {

namespace errors {
const error_identity repository_not_found{"repository not found"};
const error_identity empty_remote_repository{"remote repository is empty"};
const error_identity authentication_required{"authentication required"};
const error_identity authorization_failed{"authorization failed"};
const error_identity empty_upload_pack_request{"empty git-upload-pack given"};
const error_identity invalid_auth_method{"invalid auth method"};
const error_identity session_already_established{"session already established"};
const error_identity permanent_client_error{"permanent client error"};
const error_identity unexpected_client_error{"unexpected client error"};
}  // namespace errors

error permanent_client_error(const error& inner) {
  // The identity's name supplies the prefix, so the text and the identity stay in step.
  return error::wrap(errors::permanent_client_error.name, inner, errors::permanent_client_error);
}

error unexpected_client_error(const error& inner) {
  return error::wrap(errors::unexpected_client_error.name, inner, errors::unexpected_client_error);
}

}  // namespace pull
