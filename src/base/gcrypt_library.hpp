// The one start-up of libgcrypt, which the hashes here and the SSH client's
// algorithms share.
#pragma once

namespace pull {

// Makes the library ready before its first use; safe to call any number of
// times, from any thread.
void ensure_gcrypt();

}  // namespace pull
