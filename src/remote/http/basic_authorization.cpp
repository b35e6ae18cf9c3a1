/*
 * Builds the value of a basic authentication header by joining user and password with a colon and
 * Base64-encoding the pair.
 */
#include "remote/http/basic_authorization.hpp"

#include "base/base64.hpp"

namespace pull {

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string plain;
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user);
  plain += ':';
  plain.append(password);
  return "Basic " + encode_base64(plain);
}

}  // namespace pull
