// SSH public keys, OpenSSH certificates and signatures in their wire forms
// (RFC 4253 section 6.6, RFC 5656, RFC 8709, OpenSSH's PROTOCOL.certkeys and
// PROTOCOL.u2f): the one decoder for the server's host key, the keys of the
// known-hosts files and the keys an agent lists.
//
// Key types: "ssh-rsa", "ssh-dss", "ecdsa-sha2-nistp256", "-nistp384",
// "-nistp521", "ssh-ed25519", the security-key types
// "sk-ecdsa-sha2-nistp256@openssh.com" and "sk-ssh-ed25519@openssh.com", and
// the "-cert-v01@openssh.com" certificate of each. A key is refused unless it
// is whole and sound: an RSA exponent of at most 24 bits that is odd and at
// least 3, a DSA prime of 1024 bits, an ECDSA point on the curve its type
// names, a 32-byte Ed25519 key, no number below zero, nothing after the last
// field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace pull::ssh {

// The public parts of a plain key.
struct key_material {
  std::string type;                  // such as "ssh-ed25519"
  std::vector<std::string> numbers;  // ssh-rsa: e, n; ssh-dss: p, q, g, y; as magnitudes
  std::string point;                 // ECDSA: the uncompressed point; Ed25519: the key
  std::string application;           // security keys: the application
};

// A certificate's own fields (the certified key is the key's material).
struct certificate {
  std::string nonce;
  std::uint64_t serial = 0;
  std::uint32_t cert_type = 0;  // 1: user, 2: host
  std::string key_id;
  std::vector<std::string> valid_principals;
  std::uint64_t valid_after = 0;
  std::uint64_t valid_before = 0;
  std::vector<std::pair<std::string, std::string>> critical_options;  // names ascending
  std::vector<std::pair<std::string, std::string>> extensions;
  std::string signature_key;  // the certifying key's blob
  std::string signature;      // the certifying key's signature blob
  std::string signed_data;    // the blob up to the signature: what the signature covers
};

struct public_key {
  std::string type;  // the first string of the blob
  std::string blob;  // the wire form, as given
  // The key that signs: for a certificate, the certified key.
  key_material key;
  std::optional<certificate> cert;
};

// The certificate type of host certificates.
inline constexpr std::uint32_t host_certificate = 2;
// A certificate's end of validity that means "forever".
inline constexpr std::uint64_t certificate_forever = ~std::uint64_t{0};

// A signature blob: its format name and the signature bytes (a security
// key's flags and counter follow them in the blob).
struct signature {
  std::string format;
  std::string bytes;
  std::string blob;  // the wire form, as given
};

// Decodes a key or certificate blob. Failures: "ssh: short read", "ssh:
// unknown key algorithm: <name>", "ssh: trailing junk in public key", and
// the texts of the checks above.
result<public_key> parse_public_key(std::string_view blob);

// Decodes a signature blob; failures read "ssh: signature parse error",
// which the signature checks also give for signature bytes they can't use.
result<signature> parse_signature(std::string_view blob);
error signature_parse_error();

// The plain algorithm a host-key algorithm name signs with: the certificate
// forms lose their "-cert-v01@openssh.com" suffix.
std::string underlying_algorithm(std::string_view host_key_algorithm);
// The key type a host-key algorithm name stands for ("rsa-sha2-512" is an
// "ssh-rsa" key; its certificate form an "ssh-rsa-cert-v01@openssh.com" one).
std::string key_type_of_algorithm(std::string_view host_key_algorithm);

}  // namespace pull::ssh
