/*
 * Builds the error values reported when a message's type number is not the one the protocol step
 * awaits.
 */
#include "remote/ssh/messages.hpp"

#include "base/format.hpp"

namespace pull::ssh {

error unexpected_message(int got, int expected) {
  return error(format("ssh: unexpected message type %d (expected %d)", {got, expected}));
}

error unexpected_channel_message(int type) {
  return error(format("ssh: unexpected channel message type %d", {type}));
}

}  // namespace pull::ssh
