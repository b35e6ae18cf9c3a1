/*
 * Checks a public key or OpenSSH certificate in wire form and reports its type. The algorithm name
 * is read first. A certificate name from certificate_kinds leads to parse_certificate, which
 * checks the embedded key's fields through parse_key_fields and checks its signing key by calling
 * parse_wire_public_key again. A plain name is checked directly and must leave no trailing bytes.
 * All reads use a local wire_reader whose only failure is "ssh: short read". ECDSA points are
 * checked against their curve with libgcrypt.
 */
#include "remote/ssh/wire_public_key.hpp"

#include <gcrypt.h>

#include <array>

#include "base/sha1.hpp"

namespace pull {

namespace {

error short_read() { return error("ssh: short read"); }

// Reads the wire encoding's fields from the front of a text.
class wire_reader {
 public:
  explicit wire_reader(std::string_view bytes) : rest_(bytes) {}
  std::string_view rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }

  result<std::uint32_t> uint32() {
    if (rest_.size() < 4) return fail(short_read());
    std::uint32_t v = 0;
    // Big-endian: the bytes 00 00 01 00 give 256.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)]);
    rest_.remove_prefix(4);
    return v;
  }
  result<std::uint64_t> uint64() {
    TRY_ASSIGN(const std::uint64_t high, uint32());
    TRY_ASSIGN(const std::uint64_t low, uint32());
    return (high << 32) | low;
  }
  // The returned view points into the caller's bytes, so it is valid only while they live.
  result<std::string_view> string() {
    TRY_ASSIGN(const std::uint32_t length, uint32());
    if (rest_.size() < length) return fail(short_read());
    const std::string_view s = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return s;
  }

 private:
  std::string_view rest_;
};

// The number of significant bits of an mpint's magnitude.
std::size_t bit_length(std::string_view mpint) {
  // Example: 00 01 00 01 skips one zero byte and finds top 1 with 1 bit, giving (4-1-1)*8+1 = 17.
  std::size_t i = 0;
  while (i < mpint.size() && mpint[i] == 0) ++i;
  if (i == mpint.size()) return 0;
  unsigned top = static_cast<unsigned char>(mpint[i]);
  std::size_t bits = 0;
  while (top != 0) {
    ++bits;
    top >>= 1;
  }
  return (mpint.size() - i - 1) * 8 + bits;
}

bool is_negative(std::string_view mpint) { return !mpint.empty() && (static_cast<unsigned char>(mpint[0]) & 0x80) != 0; }

// Reads e and then n. n only has to be present; only e is checked.
status parse_rsa(wire_reader& in) {
  TRY_ASSIGN(const std::string_view e, in.string());
  TRY(in.string());
  // Capping e at 24 bits keeps the shifts below within int64. Example: 65537 (01 00 01) is odd and
  // at least 3, so it passes; 4 is even, so it fails.
  if (bit_length(e) > 24) return fail("ssh: exponent too large");
  std::int64_t value = 0;
  for (const char c : e) value = (value << 8) | static_cast<unsigned char>(c);
  if (is_negative(e) || value < 3 || (value & 1) == 0) return fail("ssh: incorrect exponent");
  return {};
}

// Reads p, q, g and y; only p's size is checked, and it must be exactly 1024 bits.
status parse_dsa(wire_reader& in) {
  TRY_ASSIGN(const std::string_view p, in.string());
  for (int i = 0; i < 3; ++i) TRY(in.string());
  if (const std::size_t l = bit_length(p); l != 1024) return fail("ssh: unsupported DSA key size " + std::to_string(l));
  return {};
}

// The size in bytes of a curve's coordinates, or 0 for an unknown curve.
std::size_t coordinate_size(std::string_view curve) {
  if (curve == "nistp256") return 32;
  if (curve == "nistp384") return 48;
  // 521 bits round up to 66 bytes.
  if (curve == "nistp521") return 66;
  return 0;
}

// True when the coordinates are below the curve's prime and the point lies on
// the curve.
bool on_curve(const char* curve, std::string_view x_bytes, std::string_view y_bytes) {
  // The crypto library is set up by its first use in the hashing code.
  (void)sha1::of({});
  // Each gcrypt object made here is released on every path. ok chains the steps, so a later step
  // runs only if the earlier ones succeeded.
  gcry_ctx_t context = nullptr;
  if (gcry_mpi_ec_new(&context, nullptr, curve) != 0) return false;
  gcry_mpi_t x = nullptr;
  gcry_mpi_t y = nullptr;
  bool ok = gcry_mpi_scan(&x, GCRYMPI_FMT_USG, x_bytes.data(), x_bytes.size(), nullptr) == 0 &&
            gcry_mpi_scan(&y, GCRYMPI_FMT_USG, y_bytes.data(), y_bytes.size(), nullptr) == 0;
  if (ok) {
    // The context's "p" parameter is the field prime; a coordinate equal to or above it is
    // rejected before the curve test.
    gcry_mpi_t prime = gcry_mpi_ec_get_mpi("p", context, 1);
    ok = prime != nullptr && gcry_mpi_cmp(x, prime) < 0 && gcry_mpi_cmp(y, prime) < 0;
    gcry_mpi_release(prime);
  }
  if (ok) {
    // A z of 1 gives the affine x and y in the projective form the curve test takes.
    gcry_mpi_t one = gcry_mpi_set_ui(nullptr, 1);
    gcry_mpi_point_t point = gcry_mpi_point_set(nullptr, x, y, one);
    ok = gcry_mpi_ec_curve_point(point, context) != 0;
    gcry_mpi_point_release(point);
    gcry_mpi_release(one);
  }
  gcry_mpi_release(x);
  gcry_mpi_release(y);
  gcry_ctx_release(context);
  return ok;
}

// An uncompressed point of the curve: 0x04 and the two coordinates.
status check_point(std::string_view point, std::size_t size) {
  // The callers pass only 32, 48 or 66. Example: P-256 needs a 65-byte point, 1 + 2*32.
  const char* curve = size == 32 ? "NIST P-256" : size == 48 ? "NIST P-384" : "NIST P-521";
  if (point.size() != 1 + 2 * size || point[0] != 4 ||
      !on_curve(curve, point.substr(1, size), point.substr(1 + size, size))) {
    return fail("ssh: invalid curve point");
  }
  return {};
}

// The type is built from the curve field: "nistp384" gives "ecdsa-sha2-nistp384".
result<std::string> parse_ecdsa(wire_reader& in) {
  TRY_ASSIGN(const std::string_view curve, in.string());
  TRY_ASSIGN(const std::string_view point, in.string());
  const std::size_t size = coordinate_size(curve);
  if (size == 0) return fail("ssh: unsupported curve");
  TRY(check_point(point, size));
  return "ecdsa-sha2-" + std::string(curve);
}

// The application string must be present, and only nistp256 is accepted.
status parse_sk_ecdsa(wire_reader& in) {
  TRY_ASSIGN(const std::string_view curve, in.string());
  TRY_ASSIGN(const std::string_view point, in.string());
  TRY(in.string());  // application
  if (curve != "nistp256") return fail("ssh: unsupported curve");
  return check_point(point, 32);
}

// with_application is set for the security-key variant, which carries an application string after
// the key.
status parse_ed25519(wire_reader& in, bool with_application) {
  TRY_ASSIGN(const std::string_view key, in.string());
  if (with_application) TRY(in.string());
  if (key.size() != 32) return fail("invalid size " + std::to_string(key.size()) + " for Ed25519 public key");
  return {};
}

// Maps a certificate's name to the key type whose fields follow the certificate's nonce.
struct certificate_kind {
  std::string_view name;
  std::string_view key_type;
};

constexpr std::array<certificate_kind, 8> certificate_kinds{{
    {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa"},
    {"ssh-dss-cert-v01@openssh.com", "ssh-dss"},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256"},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521"},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"},
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519"},
    {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com"},
}};

// The key fields that follow the algorithm name; gives the key's type.
result<std::string> parse_key_fields(wire_reader& in, std::string_view algorithm);

// Name and data pairs, names in strictly ascending order, each data field
// empty or holding one string.
result<std::vector<std::pair<std::string, std::string>>> parse_options(std::string_view bytes) {
  std::vector<std::pair<std::string, std::string>> options;
  wire_reader in(bytes);
  while (!in.empty()) {
    TRY_ASSIGN(const std::string_view name, in.string());
    if (!options.empty() && name <= options.back().first) {
      return fail("ssh: certificate options are not in lexical order");
    }
    TRY_ASSIGN(const std::string_view data, in.string());
    std::string value;
    if (!data.empty()) {
      wire_reader inner(data);
      TRY_ASSIGN(const std::string_view v, inner.string());
      if (!inner.empty()) return fail("ssh: unexpected trailing data after certificate option value");
      value = std::string(v);
    }
    options.emplace_back(std::string(name), std::move(value));
  }
  return options;
}

// Fields are read in certificate order, and the type read first decides how many key fields come
// after the nonce.
result<ssh_certificate> parse_certificate(wire_reader& in, std::string_view whole, std::string_view key_type) {
  ssh_certificate c;
  TRY_ASSIGN(const std::string_view nonce, in.string());
  c.nonce = std::string(nonce);
  TRY_ASSIGN(c.key_type, parse_key_fields(in, key_type));
  TRY_ASSIGN(c.serial, in.uint64());
  TRY_ASSIGN(c.type, in.uint32());
  TRY_ASSIGN(const std::string_view key_id, in.string());
  c.key_id = std::string(key_id);
  TRY_ASSIGN(const std::string_view principals, in.string());
  TRY_ASSIGN(c.valid_after, in.uint64());
  TRY_ASSIGN(c.valid_before, in.uint64());
  TRY_ASSIGN(const std::string_view critical, in.string());
  TRY_ASSIGN(const std::string_view extensions, in.string());
  TRY(in.string());  // reserved
  TRY_ASSIGN(const std::string_view signature_key, in.string());
  // Computed after the signing key is read and before the signature: every byte of the blob up to
  // the signature field is what the signature covers.
  c.signed_data = std::string(whole.substr(0, whole.size() - in.rest().size()));
  TRY_ASSIGN(const std::string_view signature, in.string());
  // Nothing may follow the signature.
  if (!in.empty()) return fail("ssh: parse error in message type 0");

  // Principals are strings placed back to back, with no count of their own.
  wire_reader names(principals);
  while (!names.empty()) {
    TRY_ASSIGN(const std::string_view p, names.string());
    c.valid_principals.emplace_back(p);
  }
  TRY_ASSIGN(c.critical_options, parse_options(critical));
  TRY_ASSIGN(c.extensions, parse_options(extensions));
  // The signing key must itself parse as a key or certificate.
  TRY(parse_wire_public_key(signature_key));
  c.signature_key = std::string(signature_key);

  // The signature: a format name and a blob; security-key signatures carry
  // flags and a counter after the blob.
  wire_reader body(signature);
  auto format = body.string();
  // A format name and a blob are both required. Extra bytes after them are allowed only for
  // formats starting with "sk-".
  if (!format || !body.string() || (!body.empty() && !format->starts_with("sk-"))) {
    return fail("ssh: signature parse error");
  }
  c.signature = std::string(signature);
  return c;
}

// Only the ECDSA branch derives the type from the fields; the other branches return the algorithm
// name unchanged.
result<std::string> parse_key_fields(wire_reader& in, std::string_view algorithm) {
  if (algorithm == "ssh-rsa") {
    TRY(parse_rsa(in));
    return std::string(algorithm);
  }
  if (algorithm == "ssh-dss") {
    TRY(parse_dsa(in));
    return std::string(algorithm);
  }
  if (algorithm == "ecdsa-sha2-nistp256" || algorithm == "ecdsa-sha2-nistp384" || algorithm == "ecdsa-sha2-nistp521") {
    return parse_ecdsa(in);
  }
  if (algorithm == "sk-ecdsa-sha2-nistp256@openssh.com") {
    TRY(parse_sk_ecdsa(in));
    return std::string(algorithm);
  }
  if (algorithm == "ssh-ed25519" || algorithm == "sk-ssh-ed25519@openssh.com") {
    TRY(parse_ed25519(in, algorithm != "ssh-ed25519"));
    return std::string(algorithm);
  }
  return fail("ssh: unknown key algorithm: " + std::string(algorithm));
}

}  // namespace

result<wire_public_key> parse_wire_public_key(std::string_view blob) {
  wire_reader in(blob);
  TRY_ASSIGN(const std::string_view algorithm, in.string());
  wire_public_key key;
  key.blob = std::string(blob);
  // A certificate is recognised only by an exact name match. Its trailing bytes are checked inside
  // parse_certificate, so the check below applies only to plain keys.
  for (const auto& kind : certificate_kinds) {
    if (algorithm != kind.name) continue;
    TRY_ASSIGN(key.certificate, parse_certificate(in, blob, kind.key_type));
    key.type = std::string(algorithm);
    return key;
  }
  TRY_ASSIGN(key.type, parse_key_fields(in, algorithm));
  if (!in.empty()) return fail("ssh: trailing junk in public key");
  return key;
}

}  // namespace pull
