// Draws random bytes as the SSH client does, strong ones for keys and nonces
// for cookies and padding, and prints how many it got. libgcrypt gathers its
// seed from the system first; on Windows its gatherer logs notes (such as
// one about the disk statistics), none of which may reach standard error.
#include <string>

#include "platform/process.hpp"
#include "remote/ssh/gcrypt_support.hpp"

int main() {
  using namespace pull;
  const std::string key = ssh::random_key_bytes(32);
  const std::string nonce = ssh::random_nonce_bytes(16);
  (void)platform::write_standard_output(std::to_string(key.size()) + " " + std::to_string(nonce.size()) + "\n");
  return key.size() == 32 && nonce.size() == 16 ? 0 : 1;
}
