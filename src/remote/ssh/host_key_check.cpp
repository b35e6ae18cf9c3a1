#include "remote/ssh/host_key_check.hpp"

namespace pull::ssh {

status refuse_every_host_key(std::string_view, std::string_view, std::string_view) {
  return fail("knownhosts: key is unknown");
}

}  // namespace pull::ssh
