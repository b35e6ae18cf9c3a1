// Public keys and OpenSSH certificates in the SSH wire encoding, read far
// enough to name their type, check their form and, for a certificate, give
// its fields and the part its signature covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace pull {

// The fields of an OpenSSH certificate ("...-cert-v01@openssh.com").
struct ssh_certificate {
  std::string nonce;
  std::string key_type;  // the certified key's type, e.g. "ssh-ed25519"
  std::uint64_t serial = 0;
  std::uint32_t type = 0;  // 1 user, 2 host
  std::string key_id;
  std::vector<std::string> valid_principals;
  std::uint64_t valid_after = 0;
  std::uint64_t valid_before = 0;
  std::vector<std::pair<std::string, std::string>> critical_options;
  std::vector<std::pair<std::string, std::string>> extensions;
  std::string signature_key;  // the signing key's wire form
  std::string signature;      // the signature's wire form: format name and blob
  std::string signed_data;    // the certificate's bytes before its signature field
};

struct wire_public_key {
  // The key's type: its algorithm name ("ssh-rsa", "ssh-ed25519", ...; the
  // curve's for ECDSA), a certificate's own name for a certificate.
  std::string type;
  std::string blob;  // the whole wire form
  std::optional<ssh_certificate> certificate;
};

// The certificate type of host certificates.
inline constexpr std::uint32_t ssh_host_certificate = 2;
// A certificate's end of validity that means "forever".
inline constexpr std::uint64_t ssh_certificate_forever = ~std::uint64_t{0};

// Parses a public key or certificate. Failures read "ssh: short read",
// "ssh: unknown key algorithm: <name>", "ssh: trailing junk in public key"
// and the texts of the key kinds' own checks.
result<wire_public_key> parse_wire_public_key(std::string_view blob);

}  // namespace pull
