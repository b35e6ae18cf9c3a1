// SSH public-key blobs that the key decoder must take and blobs it must
// refuse, each with the text it refuses it with: one table for the unit
// tests of every path that decodes keys (the server's host key, known-hosts
// lines, an agent's key list) and for the decoder's fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pull::testing {

struct key_blob_case {
  std::string name;
  std::string blob;
  std::string type;     // the blob's first string, when it has one
  std::string refusal;  // empty: the blob is taken
};

namespace key_blobs {

// Big-endian, most significant byte first: u32(258) gives 00 00 01 02.
inline std::string u32(std::uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  return out;
}

// The high 32 bits go first, so the eight bytes stay big-endian.
inline std::string u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v)); }

// An SSH string is the four-byte length, then the bytes: str("id") is 00 00 00 02 'i' 'd'.
inline std::string str(std::string_view v) { return u32(static_cast<std::uint32_t>(v.size())) + std::string(v); }

// A positive mpint of the magnitude (a zero byte first when its top bit is set).
inline std::string mpint(std::string_view bytes) {
  // Example: the byte 81 has its top bit set, so it becomes 00 81 and is framed as 00 00 00 02 00
  // 81, while the byte 03 is framed as 00 00 00 01 03.
  std::string magnitude(bytes);
  if (!magnitude.empty() && (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0) magnitude.insert(0, 1, '\0');
  return str(magnitude);
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  // Reads two hex digits per byte, and an odd last digit is dropped; std::stoi throws when a pair
  // does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The generator of NIST P-256, a point on the curve.
inline std::string p256_point() {
  return "\x04" + from_hex("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296") +
         from_hex("4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");
}

// A number of `bits` bits (top bit set, odd).
inline std::string number_of_bits(std::size_t bits) {
  // The number has (bits + 7) / 8 bytes, and its first byte is replaced by the single bit (bits -
  // 1) % 8. Example: 2048, 1000 and 160 bits give 256, 125 and 20 bytes led by 80, which mpint
  // then prefixes with a zero byte.
  std::string n((bits + 7) / 8, '\x5a');
  n[0] = static_cast<char>(1u << ((bits - 1) % 8));
  n.back() = static_cast<char>(n.back() | 1);
  return n;
}

// The key is given unframed and str frames it; the default is 32 bytes, and the rows with 31 bytes
// expect a size refusal.
inline std::string ed25519(const std::string& key = std::string(32, 'k')) { return str("ssh-ed25519") + str(key); }

// The exponent comes before the modulus, both as positive mpints, and the modulus has 2048 bits.
inline std::string rsa(std::string_view e) { return str("ssh-rsa") + mpint(e) + mpint(number_of_bits(2048)); }

inline std::string ecdsa(std::string_view type, std::string_view curve, const std::string& point) {
  return str(type) + str(curve) + str(point);
}

// Four mpints in the order p, q, g, y: p of prime_bits, q of 160 bits, and g and y of 1000 bits
// each.
inline std::string dsa(std::size_t prime_bits) {
  return str("ssh-dss") + mpint(number_of_bits(prime_bits)) + mpint(number_of_bits(160)) +
         mpint(number_of_bits(1000)) + mpint(number_of_bits(1000));
}

// Sixty-four signature bytes, framed after the type.
inline std::string ed25519_signature() { return str("ssh-ed25519") + str(std::string(64, 's')); }

// An Ed25519 host certificate signed by an Ed25519 key; the parts given
// take the place of the usual ones.
inline std::string ed25519_certificate(const std::string& critical_options = "", const std::string& signature = ed25519_signature(),
                                       const std::string& key = str(std::string(32, 'k'))) {
  // The fields in order are the type, a 32-byte nonce, the key fields (passed already framed, so a
  // test can pass a short key), serial 7, certificate type 2, the key id, the principals as a
  // string holding one string, validity from 0 to the largest u64, the critical options, empty
  // extensions and reserved fields, the signing key as an Ed25519 blob, and the signature.
  return str("ssh-ed25519-cert-v01@openssh.com") + str(std::string(32, 'n')) + key + u64(7) + u32(2) + str("id") +
         str(str("host.example")) + u64(0) + u64(~std::uint64_t{0}) + str(critical_options) + str("") + str("") +
         str(ed25519(std::string(32, 'c'))) + str(signature);
}

}  // namespace key_blobs

// The table is built anew on each call; rows that are taken come first, then rows that expect the
// exact refusal text.
inline std::vector<key_blob_case> key_blob_table() {
  using namespace key_blobs;
  using namespace std::string_view_literals;
  // The generator with the low bit of its y coordinate's last byte flipped, which the table
  // expects to fail the curve check.
  std::string off_curve = p256_point();
  off_curve.back() = static_cast<char>(off_curve.back() ^ 1);
  // Prefix 02 and only the 32-byte x coordinate, 33 bytes in all, which the table expects to be
  // refused.
  const std::string compressed = "\x02" + p256_point().substr(1, 32);
  // A security key's signature: the signature string, then a flags byte and a four-byte counter,
  // both unframed.
  const std::string sk_signature = str("sk-ssh-ed25519@openssh.com") + str(std::string(64, 's')) + "\x01" + u32(9);
  // The type column is empty where the blob holds no whole first string. The negative rows frame
  // with str instead of mpint, so a leading byte with its top bit set (81, or the 80 from
  // number_of_bits) reads as negative. The exponent 01 00 00 01 has 25 significant bits. The
  // certificate with an even exponent ends right after its serial, yet the exponent refusal is
  // expected.
  return {
      {"ed25519", ed25519(), "ssh-ed25519", ""},
      {"rsa", rsa("\x01\x00\x01"sv), "ssh-rsa", ""},
      {"rsa exponent 3", rsa("\x03"sv), "ssh-rsa", ""},
      {"ecdsa p256", ecdsa("ecdsa-sha2-nistp256", "nistp256", p256_point()), "ecdsa-sha2-nistp256", ""},
      {"dsa", dsa(1024), "ssh-dss", ""},
      {"security key ed25519", str("sk-ssh-ed25519@openssh.com") + str(std::string(32, 'k')) + str("ssh:"),
       "sk-ssh-ed25519@openssh.com", ""},
      {"security key ecdsa", ecdsa("sk-ecdsa-sha2-nistp256@openssh.com", "nistp256", p256_point()) + str("ssh:"),
       "sk-ecdsa-sha2-nistp256@openssh.com", ""},
      {"ed25519 certificate", ed25519_certificate(), "ssh-ed25519-cert-v01@openssh.com", ""},
      {"certificate with a security key's signature", ed25519_certificate("", sk_signature),
       "ssh-ed25519-cert-v01@openssh.com", ""},
      {"rsa even exponent", rsa("\x01\x00\x00"sv), "ssh-rsa", "ssh: incorrect exponent"},
      {"rsa exponent 1", rsa("\x01"sv), "ssh-rsa", "ssh: incorrect exponent"},
      {"rsa negative exponent", str("ssh-rsa") + str("\x81") + mpint(number_of_bits(2048)), "ssh-rsa",
       "ssh: incorrect exponent"},
      {"rsa exponent of 25 bits", rsa("\x01\x00\x00\x01"sv), "ssh-rsa", "ssh: exponent too large"},
      {"rsa negative modulus", str("ssh-rsa") + mpint("\x01\x00\x01"sv) + str(number_of_bits(2048)), "ssh-rsa",
       "ssh: negative number in public key"},
      {"rsa modulus missing", str("ssh-rsa") + mpint("\x01\x00\x01"sv), "ssh-rsa", "ssh: short read"},
      {"ecdsa off the curve", ecdsa("ecdsa-sha2-nistp256", "nistp256", off_curve), "ecdsa-sha2-nistp256",
       "ssh: invalid curve point"},
      {"ecdsa compressed point", ecdsa("ecdsa-sha2-nistp256", "nistp256", compressed), "ecdsa-sha2-nistp256",
       "ssh: invalid curve point"},
      {"ecdsa coordinate beyond the prime",
       ecdsa("ecdsa-sha2-nistp256", "nistp256", "\x04" + std::string(64, '\xff')), "ecdsa-sha2-nistp256",
       "ssh: invalid curve point"},
      {"ecdsa curve of another type", ecdsa("ecdsa-sha2-nistp384", "nistp256", p256_point()), "ecdsa-sha2-nistp384",
       "ssh: curve nistp256 does not match key type ecdsa-sha2-nistp384"},
      {"ecdsa unknown curve", ecdsa("ecdsa-sha2-nistp256", "nistp255", p256_point()), "ecdsa-sha2-nistp256",
       "ssh: unsupported curve"},
      {"security key ecdsa on another curve",
       ecdsa("sk-ecdsa-sha2-nistp256@openssh.com", "nistp384", p256_point()) + str("ssh:"),
       "sk-ecdsa-sha2-nistp256@openssh.com", "ssh: curve nistp384 does not match key type sk-ecdsa-sha2-nistp256@openssh.com"},
      {"ed25519 of 31 bytes", ed25519(std::string(31, 'k')), "ssh-ed25519", "invalid size 31 for Ed25519 public key"},
      {"ed25519 trailing byte", ed25519() + "x", "ssh-ed25519", "ssh: trailing junk in public key"},
      {"security key without application", str("sk-ssh-ed25519@openssh.com") + str(std::string(32, 'k')),
       "sk-ssh-ed25519@openssh.com", "ssh: short read"},
      {"dsa of 2048 bits", dsa(2048), "ssh-dss", "ssh: unsupported DSA key size 2048"},
      {"unknown type", str("ssh-foo") + str("x"), "ssh-foo", "ssh: unknown key algorithm: ssh-foo"},
      {"unknown certificate type", str("ssh-foo-cert-v01@openssh.com"), "ssh-foo-cert-v01@openssh.com",
       "ssh: unknown key algorithm: ssh-foo-cert-v01@openssh.com"},
      {"type cut short", u32(11) + "ssh-ed", "", "ssh: short read"},
      {"empty", "", "", "ssh: short read"},
      {"certificate trailing byte", ed25519_certificate() + "x", "ssh-ed25519-cert-v01@openssh.com",
       "ssh: trailing junk in public key"},
      {"certificate options out of order",
       ed25519_certificate(str("source-address") + str(str("10.0.0.0/8")) + str("force-command") + str("")),
       "ssh-ed25519-cert-v01@openssh.com", "ssh: certificate options are not in lexical order"},
      {"certificate option value with more", ed25519_certificate(str("source-address") + str(str("a") + "b")),
       "ssh-ed25519-cert-v01@openssh.com", "ssh: unexpected trailing data after certificate option value"},
      {"certificate signature with more", ed25519_certificate("", ed25519_signature() + "x"),
       "ssh-ed25519-cert-v01@openssh.com", "ssh: signature parse error"},
      {"certificate of an even exponent",
       str("ssh-rsa-cert-v01@openssh.com") + str("n") + mpint("\x01\x00\x00"sv) + mpint(number_of_bits(2048)) + u64(0),
       "ssh-rsa-cert-v01@openssh.com", "ssh: incorrect exponent"},
      {"certificate of a short ed25519 key", ed25519_certificate("", ed25519_signature(), str(std::string(31, 'k'))),
       "ssh-ed25519-cert-v01@openssh.com", "invalid size 31 for Ed25519 public key"},
  };
}

}  // namespace pull::testing
