/*
 * Decodes SSH public-key, certificate and signature blobs into the structures of the header.
 * parse_public_key reads the type string first. A plain type goes to read_key_fields, which
 * dispatches to one reader per algorithm. A certificate type goes to read_certificate, which fills
 * the public_key's key_material with the certified key and then validates the nested signing key
 * and signature by calling back into parse_public_key and parse_signature. Every field is read
 * through key_reader, so a truncated blob fails uniformly, and ECDSA points are checked against
 * their curve with libgcrypt.
 */
#include "remote/ssh/public_key.hpp"

#include <array>

#include "base/byte_cursor.hpp"
#include "base/format.hpp"
#include "base/gcrypt_library.hpp"
#include "remote/ssh/gcrypt_handles.hpp"
#include "remote/ssh/gcrypt_support.hpp"

namespace pull::ssh {

namespace {

constexpr std::string_view cert_suffix = "-cert-v01@openssh.com";
constexpr std::string_view sk_ecdsa = "sk-ecdsa-sha2-nistp256@openssh.com";
constexpr std::string_view sk_ed25519 = "sk-ssh-ed25519@openssh.com";

error short_read() { return error("ssh: short read"); }
error unknown_key_algorithm(std::string_view type) { return error("ssh: unknown key algorithm: " + std::string(type)); }
error trailing_junk() { return error("ssh: trailing junk in public key"); }

// The cursor over a blob, every field cut short failing with "ssh: short read".
class key_reader {
 public:
  explicit key_reader(std::string_view bytes) : in_(bytes) {}

  result<std::string_view> string() { return whole(in_.take_sized32()); }
  result<std::uint32_t> uint32() { return whole(in_.take32()); }
  result<std::uint64_t> uint64() { return whole(in_.take64()); }
  result<std::uint8_t> byte() { return whole(in_.take8()); }
  std::size_t position() const { return in_.position(); }
  bool empty() const { return in_.left() == 0; }

 private:
  // Replaces any cursor failure with short_read, so callers see one message whatever error the
  // cursor reports.
  template <typename T>
  static result<T> whole(result<T> field) {
    if (!field) return fail(short_read());
    return field;
  }

  byte_cursor in_;
};

// An mpint is two's complement, so a set top bit in its first byte means below zero; an empty
// mpint is zero.
bool is_negative(std::string_view mpint) { return !mpint.empty() && (static_cast<unsigned char>(mpint[0]) & 0x80) != 0; }

// Strips leading zero bytes, such as the padding byte that keeps a positive value with a high top
// bit non-negative: "\x00\x80" becomes "\x80".
std::string_view magnitude(std::string_view mpint) {
  while (!mpint.empty() && mpint.front() == '\0') mpint.remove_prefix(1);
  return mpint;
}

// The number of significant bits of a magnitude without leading zeros.
std::size_t bit_length(std::string_view magnitude) {
  if (magnitude.empty()) return 0;
  unsigned top = static_cast<unsigned char>(magnitude.front());
  std::size_t bits = 0;
  for (; top != 0; top >>= 1) ++bits;
  // For 65537 (bytes 01 00 01), top is 1, giving 1 bit, and the result is 2*8+1 = 17.
  return (magnitude.size() - 1) * 8 + bits;
}

// The next mpint of a key, as a magnitude; a negative one is refused.
result<std::string> read_number(key_reader& in) {
  TRY_ASSIGN(const std::string_view mpint, in.string());
  if (is_negative(mpint)) return fail("ssh: negative number in public key");
  return std::string(magnitude(mpint));
}

status read_rsa(key_reader& in, key_material& key) {
  TRY_ASSIGN(const std::string_view e_field, in.string());
  TRY_ASSIGN(std::string n, read_number(in));
  const std::string_view e = magnitude(e_field);
  // Capping at 24 bits guarantees that the accumulation below fits in 32 bits. The sign is checked
  // on the raw field because e is read without read_number; 65537 passes, being odd and at least
  // 3.
  if (bit_length(e) > 24) return fail("ssh: exponent too large");
  std::uint32_t value = 0;
  for (const char c : e) value = (value << 8) | static_cast<unsigned char>(c);
  if (is_negative(e_field) || value < 3 || (value & 1) == 0) return fail("ssh: incorrect exponent");
  key.numbers = {std::string(e), std::move(n)};
  return {};
}

status read_dsa(key_reader& in, key_material& key) {
  // The four numbers are p, q, g and y, in that order, so numbers[0] is the prime whose size is
  // checked.
  for (int i = 0; i < 4; ++i) {
    TRY_ASSIGN(std::string number, read_number(in));
    key.numbers.push_back(std::move(number));
  }
  if (const std::size_t bits = bit_length(key.numbers[0]); bits != 1024) {
    return fail("ssh: unsupported DSA key size " + std::to_string(bits));
  }
  return {};
}

struct curve {
  std::string_view name;        // as the key names it
  const char* library_name;     // as libgcrypt names it
  std::size_t coordinate_size;  // bytes
};

// Coordinate sizes are the prime's bit length rounded up to bytes; for example, 521 bits take 66
// bytes.
constexpr std::array<curve, 3> curves{{
    {"nistp256", "NIST P-256", 32},
    {"nistp384", "NIST P-384", 48},
    {"nistp521", "NIST P-521", 66},
}};

// True when the coordinates are below the curve's prime and the point lies on
// the curve.
bool on_curve(const curve& c, std::string_view x_bytes, std::string_view y_bytes) {
  ensure_gcrypt();
  gcry_ctx_t context = nullptr;
  if (gcry_mpi_ec_new(&context, nullptr, c.library_name) != 0) return false;
  // Owning handles free the context, the numbers and the point on every return path.
  const ctx_ptr hold(context);
  const mpi_ptr x = mpi_of(x_bytes), y = mpi_of(y_bytes);
  // With the copy flag set to 1, gcry_mpi_ec_get_mpi returns a copy of p, which prime then owns.
  const mpi_ptr prime(gcry_mpi_ec_get_mpi("p", context, 1));
  if (!x || !y || !prime || gcry_mpi_cmp(x.get(), prime.get()) >= 0 || gcry_mpi_cmp(y.get(), prime.get()) >= 0) {
    return false;
  }
  const mpi_ptr one(gcry_mpi_set_ui(nullptr, 1));
  // The coordinates are given in projective form with z = 1, which is the affine point (x, y).
  const point_ptr point(gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get()));
  return gcry_mpi_ec_curve_point(point.get(), context) != 0;
}

// The curve and point of an ECDSA key whose type names `expected`: an
// uncompressed point (0x04 and the two coordinates) on that curve.
status read_ecdsa(key_reader& in, key_material& key, std::string_view expected) {
  TRY_ASSIGN(const std::string_view name, in.string());
  TRY_ASSIGN(const std::string_view point, in.string());
  const curve* found = nullptr;
  for (const curve& c : curves) {
    if (c.name == name) found = &c;
  }
  // An unknown curve name is rejected before the name is compared with the type.
  if (found == nullptr) return fail("ssh: unsupported curve");
  if (name != expected) return fail(format("ssh: curve %s does not match key type %s", {name, key.type}));
  const std::size_t size = found->coordinate_size;
  // For nistp256, the point must be 1 + 2*32 = 65 bytes, starting with 0x04. Short-circuiting
  // guarantees the coordinates are cut only once the length is right.
  if (point.size() != 1 + 2 * size || point[0] != 4 ||
      !on_curve(*found, point.substr(1, size), point.substr(1 + size, size))) {
    return fail("ssh: invalid curve point");
  }
  // The whole point, including its 0x04 prefix, is kept.
  key.point = std::string(point);
  return {};
}

status read_ed25519(key_reader& in, key_material& key) {
  TRY_ASSIGN(const std::string_view bytes, in.string());
  if (bytes.size() != 32) return fail("invalid size " + std::to_string(bytes.size()) + " for Ed25519 public key");
  key.point = std::string(bytes);
  return {};
}

// The fields of a plain key of the given type, after its name.
result<key_material> read_key_fields(key_reader& in, std::string_view type) {
  key_material key;
  key.type = std::string(type);
  if (type == "ssh-rsa") {
    TRY(read_rsa(in, key));
  } else if (type == "ssh-dss") {
    TRY(read_dsa(in, key));
  } else if (type == "ecdsa-sha2-nistp256" || type == "ecdsa-sha2-nistp384" || type == "ecdsa-sha2-nistp521") {
    // The expected curve is the type's suffix, so "ecdsa-sha2-nistp384" expects "nistp384".
    TRY(read_ecdsa(in, key, type.substr(std::string_view("ecdsa-sha2-").size())));
  } else if (type == "ssh-ed25519") {
    TRY(read_ed25519(in, key));
  } else if (type == sk_ecdsa) {
    // Security-key types carry the same key fields as their plain counterparts, followed by an
    // application string.
    TRY(read_ecdsa(in, key, "nistp256"));
    TRY_ASSIGN(key.application, in.string());
  } else if (type == sk_ed25519) {
    TRY(read_ed25519(in, key));
    TRY_ASSIGN(key.application, in.string());
  } else {
    return fail(unknown_key_algorithm(type));
  }
  return key;
}

// Name and data pairs, names in strictly ascending order, each data field
// empty or holding one string.
result<std::vector<std::pair<std::string, std::string>>> read_options(std::string_view bytes) {
  std::vector<std::pair<std::string, std::string>> options;
  key_reader in(bytes);
  while (!in.empty()) {
    TRY_ASSIGN(const std::string_view name, in.string());
    // Because the test is <=, a repeated name is refused as well as one out of order.
    if (!options.empty() && name <= options.back().first) {
      return fail("ssh: certificate options are not in lexical order");
    }
    TRY_ASSIGN(const std::string_view data, in.string());
    std::string value;
    if (!data.empty()) {
      // A non-empty data field must hold exactly one nested string and nothing after it.
      key_reader inner(data);
      TRY_ASSIGN(const std::string_view v, inner.string());
      if (!inner.empty()) return fail("ssh: unexpected trailing data after certificate option value");
      value = std::string(v);
    }
    options.emplace_back(std::string(name), std::move(value));
  }
  return options;
}

// The certificate's fields after its name, the certified key's into `key`.
result<certificate> read_certificate(key_reader& in, std::string_view blob, std::string_view key_type,
                                     key_material& key) {
  certificate c;
  TRY_ASSIGN(const std::string_view nonce, in.string());
  c.nonce = std::string(nonce);
  TRY_ASSIGN(key, read_key_fields(in, key_type));
  TRY_ASSIGN(c.serial, in.uint64());
  TRY_ASSIGN(c.cert_type, in.uint32());
  TRY_ASSIGN(const std::string_view key_id, in.string());
  c.key_id = std::string(key_id);
  TRY_ASSIGN(const std::string_view principals, in.string());
  TRY_ASSIGN(c.valid_after, in.uint64());
  TRY_ASSIGN(c.valid_before, in.uint64());
  TRY_ASSIGN(const std::string_view critical, in.string());
  TRY_ASSIGN(const std::string_view extensions, in.string());
  // The reserved field is read and ignored.
  TRY(in.string());  // reserved
  TRY_ASSIGN(const std::string_view signature_key, in.string());
  // The reader started at the blob's first byte, so its position here covers everything up to and
  // including the signing key: the bytes the signature covers.
  c.signed_data = std::string(blob.substr(0, in.position()));
  TRY_ASSIGN(const std::string_view signature_blob, in.string());
  // Trailing bytes are rejected before any nested part is decoded.
  if (!in.empty()) return fail(trailing_junk());

  key_reader names(principals);
  while (!names.empty()) {
    TRY_ASSIGN(const std::string_view name, names.string());
    c.valid_principals.emplace_back(name);
  }
  TRY_ASSIGN(c.critical_options, read_options(critical));
  TRY_ASSIGN(c.extensions, read_options(extensions));
  // The signing key is decoded only to reject a malformed one, and its blob is kept as given.
  TRY(parse_public_key(signature_key));
  c.signature_key = std::string(signature_key);
  TRY(parse_signature(signature_blob));
  c.signature = std::string(signature_blob);
  return c;
}

}  // namespace

result<public_key> parse_public_key(std::string_view blob) {
  key_reader in(blob);
  TRY_ASSIGN(const std::string_view type, in.string());
  public_key key;
  key.type = std::string(type);
  key.blob = std::string(blob);
  if (type.ends_with(cert_suffix)) {
    const std::string_view key_type = type.substr(0, type.size() - cert_suffix.size());
    if (key_type == "ssh-rsa" || key_type == "ssh-dss" || key_type == "ecdsa-sha2-nistp256" ||
        key_type == "ecdsa-sha2-nistp384" || key_type == "ecdsa-sha2-nistp521" || key_type == "ssh-ed25519") {
      // read_certificate checks for trailing bytes itself, so none is needed here.
      TRY_ASSIGN(key.cert, read_certificate(in, blob, key_type, key.key));
      return key;
    }
    // The security-key certificates name their key without its suffix.
    if (key_type == "sk-ecdsa-sha2-nistp256" || key_type == "sk-ssh-ed25519") {
      // Adding "@openssh.com" back turns "sk-ssh-ed25519" into the type that read_key_fields
      // compares against sk_ed25519.
      TRY_ASSIGN(key.cert, read_certificate(in, blob, std::string(key_type) + "@openssh.com", key.key));
      return key;
    }
    return fail(unknown_key_algorithm(key.type));
  }
  TRY_ASSIGN(key.key, read_key_fields(in, type));
  if (!in.empty()) return fail(trailing_junk());
  return key;
}

error signature_parse_error() { return error("ssh: signature parse error"); }

result<signature> parse_signature(std::string_view blob) {
  key_reader in(blob);
  auto format = in.string();
  // If reading the format failed, bytes carries that failure, and one test covers both fields.
  auto bytes = format ? in.string() : format;
  if (!bytes) return fail(signature_parse_error());
  // A security key's signature: its flags and counter.
  if (format->starts_with("sk-") && (!in.byte() || !in.uint32())) return fail(signature_parse_error());
  if (!in.empty()) return fail(signature_parse_error());
  return signature{std::string(*format), std::string(*bytes), std::string(blob)};
}

std::string underlying_algorithm(std::string_view host_key_algorithm) {
  if (host_key_algorithm.ends_with(cert_suffix)) {
    host_key_algorithm.remove_suffix(cert_suffix.size());
  }
  return std::string(host_key_algorithm);
}

std::string key_type_of_algorithm(std::string_view host_key_algorithm) {
  const bool cert = host_key_algorithm.ends_with(cert_suffix);
  std::string plain = underlying_algorithm(host_key_algorithm);
  if (plain == "rsa-sha2-256" || plain == "rsa-sha2-512") plain = "ssh-rsa";
  return cert ? plain + std::string(cert_suffix) : plain;
}

}  // namespace pull::ssh
