#include "base/gcrypt_library.hpp"

#include <gcrypt.h>

#include <cstdarg>

namespace pull {

namespace {

// The library's log lines (its Windows seed gatherer's note about "diskperf
// -y" among them) would go to standard error, where this program writes
// nothing; its failures reach the caller as error codes.
void drop_log_line(void*, int, const char*, va_list) {}

}  // namespace

void ensure_gcrypt() {
  static const bool ready = [] {
    gcry_set_log_handler(drop_log_line, nullptr);
    gcry_check_version(nullptr);
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
      // No secure memory is wanted, which must be said before first use.
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  (void)ready;
}

}  // namespace pull
