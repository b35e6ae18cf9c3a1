// The check of a signature made with an SSH public key: RSA with
// "rsa-sha2-512", "rsa-sha2-256" or "ssh-rsa" (SHA-1), DSA, ECDSA on the
// three NIST curves, Ed25519.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "remote/ssh/public_key.hpp"

namespace pull::ssh {

// Checks the signature over the data with the key (for a certificate, its
// certified key). The signature's format must suit the key's type; a
// signature that does not hold fails with "ssh: signature verification
// failed".
status verify_signature(const public_key& key, std::string_view data, const signature& sig);

}  // namespace pull::ssh
