// Registers the transports this program carries, once at start-up.
#pragma once

namespace pull {

void register_builtin_transports();

}  // namespace pull
