#include "pull/pull.hpp"

namespace pull {

status pull(const working_tree&, const pull_options&) {
  // Fetching is not part of this build yet; say so rather than pretend.
  return fail("pull: fetching from a remote is not available in this build yet");
}

}  // namespace pull
