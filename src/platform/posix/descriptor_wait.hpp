// Waiting, with a limit, until a descriptor can be read or written.
#pragma once

#include <chrono>

namespace pull::platform {

// Waits until the descriptor is ready for the events (poll's POLLIN or
// POLLOUT; an error or hang-up counts as ready), at most `limit` (zero: no
// limit), also across signals. Gives 0 when ready, ETIMEDOUT when the limit
// passed, else the error number.
int wait_ready(int descriptor, short events, std::chrono::milliseconds limit);

}  // namespace pull::platform
