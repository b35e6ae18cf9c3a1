// SSH public keys in their wire form (RFC 4253 section 6.6, RFC 5656,
// RFC 8709, and OpenSSH's certificate format), and the check of signatures
// made with them.
//
// Key types: "ssh-rsa", "ssh-dss", "ecdsa-sha2-nistp256", "-nistp384",
// "-nistp521", "ssh-ed25519", and their "-cert-v01@openssh.com" forms.
// Signature formats: the key type, and for RSA also "rsa-sha2-256" and
// "rsa-sha2-512".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace pull::ssh {

// A certificate's fields (OpenSSH PROTOCOL.certkeys).
struct certificate {
  std::string type;      // such as "ssh-ed25519-cert-v01@openssh.com"
  std::string key_type;  // the certified key's type, such as "ssh-ed25519"
  std::string key_blob;  // the certified key as a plain key blob
  std::string nonce;
  std::uint64_t serial = 0;
  std::uint32_t cert_type = 0;  // 1: user, 2: host
  std::string key_id;
  std::vector<std::string> valid_principals;
  std::uint64_t valid_after = 0;
  std::uint64_t valid_before = 0;
  std::string critical_options;  // as encoded
  std::string extensions;        // as encoded
  std::string signature_key;     // the certifying key's blob
  std::string signature;         // the certifying key's signature blob
  std::string signed_data;       // the blob up to the signature: what the signature covers
};

struct public_key {
  std::string type;  // the first string of the blob
  std::string blob;  // the wire form, as given
  // For a certificate, its fields; the key that signs is then the certified key.
  std::optional<certificate> cert;
};

// A signature blob: its format name and the signature bytes.
struct signature {
  std::string format;
  std::string bytes;
};

// Parses a key blob of one of the types above; anything else fails.
result<public_key> parse_public_key(std::string_view blob);
// Parses a certificate blob.
result<certificate> parse_certificate(std::string_view blob);

// Parses a signature blob; failures read "ssh: signature parse error".
result<signature> parse_signature(std::string_view blob);
std::string encode_signature(const signature& sig);

// The plain algorithm a host-key algorithm name signs with: the certificate
// forms lose their "-cert-v01@openssh.com" suffix.
std::string underlying_algorithm(std::string_view host_key_algorithm);
// The key type a host-key algorithm name stands for ("rsa-sha2-512" is an
// "ssh-rsa" key; its certificate form an "ssh-rsa-cert-v01@openssh.com" one).
std::string key_type_of_algorithm(std::string_view host_key_algorithm);

// Checks the signature over the data with the key (for a certificate, its
// certified key). The signature's format must suit the key's type.
status verify_signature(const public_key& key, std::string_view data, const signature& sig);

}  // namespace pull::ssh
