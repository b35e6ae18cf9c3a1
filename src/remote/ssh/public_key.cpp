#include "remote/ssh/public_key.hpp"

#include <gcrypt.h>

#include <memory>

#include "remote/ssh/gcrypt_support.hpp"
#include "remote/ssh/wire.hpp"

namespace pull::ssh {

namespace {

constexpr std::string_view cert_suffix = "-cert-v01@openssh.com";

struct sexp_deleter {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using sexp_ptr = std::unique_ptr<gcry_sexp, sexp_deleter>;

struct mpi_deleter {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using mpi_ptr = std::unique_ptr<gcry_mpi, mpi_deleter>;

mpi_ptr mpi_of(std::string_view magnitude) {
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, magnitude.data(), magnitude.size(), nullptr) != 0) return nullptr;
  return mpi_ptr(m);
}

// The public parts of a plain key, as they follow its type in the blob.
struct key_parts {
  std::string type;
  std::vector<std::string> numbers;  // rsa: e, n; dsa: p, q, g, y
  std::string curve;                 // ecdsa: "nistp256" ...
  std::string point;                 // ecdsa: the encoded point; ed25519: the key
};

error bad_key(std::string_view type) { return error("ssh: malformed " + std::string(type) + " public key"); }

const char* gcrypt_curve(std::string_view type) {
  if (type == "ecdsa-sha2-nistp256") return "NIST P-256";
  if (type == "ecdsa-sha2-nistp384") return "NIST P-384";
  if (type == "ecdsa-sha2-nistp521") return "NIST P-521";
  return nullptr;
}

hash_algorithm ecdsa_hash(std::string_view type) {
  if (type == "ecdsa-sha2-nistp384") return hash_algorithm::sha384;
  if (type == "ecdsa-sha2-nistp521") return hash_algorithm::sha512;
  return hash_algorithm::sha256;
}

// Reads the parts of a plain key of the given type.
result<key_parts> read_parts(std::string_view type, wire_reader& in) {
  key_parts parts;
  parts.type = std::string(type);
  const auto number = [&]() -> status {
    auto value = in.mpint_magnitude();
    if (!value) return fail(bad_key(type));
    parts.numbers.emplace_back(*value);
    return {};
  };
  if (type == "ssh-rsa") {
    TRY(number());
    TRY(number());
  } else if (type == "ssh-dss") {
    for (int i = 0; i < 4; ++i) TRY(number());
  } else if (gcrypt_curve(type) != nullptr) {
    auto curve = in.string();
    auto point = curve ? in.string() : curve;
    if (!curve || !point) return fail(bad_key(type));
    parts.curve = std::string(*curve);
    parts.point = std::string(*point);
    if ("ecdsa-sha2-" + parts.curve != type) return fail(bad_key(type));
  } else if (type == "ssh-ed25519") {
    auto key = in.string();
    if (!key || key->size() != 32) return fail(bad_key(type));
    parts.point = std::string(*key);
  } else {
    return fail("ssh: unknown key type " + std::string(type));
  }
  return parts;
}

std::string encode_parts(const key_parts& parts) {
  wire_writer out;
  out.string(parts.type);
  if (parts.type == "ssh-ed25519") {
    out.string(parts.point);
  } else if (!parts.curve.empty()) {
    out.string(parts.curve).string(parts.point);
  } else {
    for (const std::string& n : parts.numbers) out.mpint_magnitude(n);
  }
  return out.take();
}

result<key_parts> parts_of_plain_blob(std::string_view blob) {
  wire_reader in(blob);
  auto type = in.string();
  if (!type) return fail("ssh: malformed public key");
  TRY_ASSIGN(key_parts parts, read_parts(*type, in));
  if (!in.empty()) return fail(bad_key(*type));
  return parts;
}

error signature_parse_error() { return error("ssh: signature parse error"); }
error verification_failed() { return error("ssh: signature verification failed"); }

status run_verify(gcry_sexp_t sig, gcry_sexp_t data, gcry_sexp_t key) {
  if (gcry_pk_verify(sig, data, key) != 0) return fail(verification_failed());
  return {};
}

status verify_rsa(const key_parts& key, std::string_view data, const signature& sig) {
  hash_algorithm hash;
  if (sig.format == "rsa-sha2-512") {
    hash = hash_algorithm::sha512;
  } else if (sig.format == "rsa-sha2-256") {
    hash = hash_algorithm::sha256;
  } else if (sig.format == "ssh-rsa") {
    hash = hash_algorithm::sha1;
  } else {
    return fail("ssh: signature format " + sig.format + " does not suit an ssh-rsa key");
  }
  mpi_ptr e = mpi_of(key.numbers[0]);
  mpi_ptr n = mpi_of(key.numbers[1]);
  mpi_ptr s = mpi_of(sig.bytes);
  if (!e || !n || !s) return fail(verification_failed());
  const std::string digest = digest_of(hash, data);
  gcry_sexp_t k = nullptr, d = nullptr, v = nullptr;
  gcry_sexp_build(&k, nullptr, "(public-key (rsa (n %m) (e %m)))", n.get(), e.get());
  gcry_sexp_build(&d, nullptr, "(data (flags pkcs1) (hash %s %b))", gcrypt_hash_name(hash),
                  static_cast<int>(digest.size()), digest.data());
  gcry_sexp_build(&v, nullptr, "(sig-val (rsa (s %m)))", s.get());
  const sexp_ptr key_s(k), data_s(d), sig_s(v);
  if (!k || !d || !v) return fail(verification_failed());
  return run_verify(v, d, k);
}

status verify_dsa(const key_parts& key, std::string_view data, const signature& sig) {
  if (sig.bytes.size() != 40) return fail(signature_parse_error());
  mpi_ptr p = mpi_of(key.numbers[0]), q = mpi_of(key.numbers[1]), g = mpi_of(key.numbers[2]),
          y = mpi_of(key.numbers[3]);
  mpi_ptr r = mpi_of(std::string_view(sig.bytes).substr(0, 20)), s = mpi_of(std::string_view(sig.bytes).substr(20));
  if (!p || !q || !g || !y || !r || !s) return fail(verification_failed());
  const std::string digest = digest_of(hash_algorithm::sha1, data);
  gcry_sexp_t k = nullptr, d = nullptr, v = nullptr;
  gcry_sexp_build(&k, nullptr, "(public-key (dsa (p %m) (q %m) (g %m) (y %m)))", p.get(), q.get(), g.get(), y.get());
  gcry_sexp_build(&d, nullptr, "(data (flags raw) (value %b))", static_cast<int>(digest.size()), digest.data());
  gcry_sexp_build(&v, nullptr, "(sig-val (dsa (r %m) (s %m)))", r.get(), s.get());
  const sexp_ptr key_s(k), data_s(d), sig_s(v);
  if (!k || !d || !v) return fail(verification_failed());
  return run_verify(v, d, k);
}

status verify_ecdsa(const key_parts& key, std::string_view data, const signature& sig) {
  wire_reader in(sig.bytes);
  auto r_bytes = in.mpint_magnitude();
  auto s_bytes = r_bytes ? in.mpint_magnitude() : r_bytes;
  if (!r_bytes || !s_bytes || !in.empty()) return fail(signature_parse_error());
  mpi_ptr r = mpi_of(*r_bytes), s = mpi_of(*s_bytes);
  if (!r || !s) return fail(signature_parse_error());
  const std::string digest = digest_of(ecdsa_hash(key.type), data);
  gcry_sexp_t k = nullptr, d = nullptr, v = nullptr;
  gcry_sexp_build(&k, nullptr, "(public-key (ecc (curve %s) (q %b)))", gcrypt_curve(key.type),
                  static_cast<int>(key.point.size()), key.point.data());
  gcry_sexp_build(&d, nullptr, "(data (flags raw) (value %b))", static_cast<int>(digest.size()), digest.data());
  gcry_sexp_build(&v, nullptr, "(sig-val (ecdsa (r %m) (s %m)))", r.get(), s.get());
  const sexp_ptr key_s(k), data_s(d), sig_s(v);
  if (!k || !d || !v) return fail(verification_failed());
  return run_verify(v, d, k);
}

status verify_ed25519(const key_parts& key, std::string_view data, const signature& sig) {
  if (sig.bytes.size() != 64) return fail(signature_parse_error());
  gcry_sexp_t k = nullptr, d = nullptr, v = nullptr;
  gcry_sexp_build(&k, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                  static_cast<int>(key.point.size()), key.point.data());
  gcry_sexp_build(&d, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(data.size()),
                  data.data());
  gcry_sexp_build(&v, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, sig.bytes.data(), 32, sig.bytes.data() + 32);
  const sexp_ptr key_s(k), data_s(d), sig_s(v);
  if (!k || !d || !v) return fail(verification_failed());
  return run_verify(v, d, k);
}

}  // namespace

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

result<certificate> parse_certificate(std::string_view blob) {
  wire_reader in(blob);
  auto type = in.string();
  if (!type || !type->ends_with(cert_suffix)) return fail("ssh: malformed certificate");
  certificate cert;
  cert.type = std::string(*type);
  cert.key_type = std::string(type->substr(0, type->size() - cert_suffix.size()));
  const error bad = error("ssh: malformed " + cert.type + " certificate");
  auto nonce = in.string();
  if (!nonce) return fail(bad);
  cert.nonce = std::string(*nonce);
  auto parts = read_parts(cert.key_type, in);
  if (!parts) return fail(bad);
  cert.key_blob = encode_parts(*parts);
  auto serial = in.uint64();
  auto cert_type = in.uint32();
  auto key_id = in.string();
  auto principals = in.string();
  auto after = in.uint64();
  auto before = in.uint64();
  auto critical = in.string();
  auto extensions = in.string();
  auto reserved = in.string();
  auto signature_key = in.string();
  if (!serial || !cert_type || !key_id || !principals || !after || !before || !critical || !extensions || !reserved ||
      !signature_key) {
    return fail(bad);
  }
  cert.signed_data = std::string(blob.substr(0, blob.size() - in.rest().size()));
  auto sig = in.string();
  if (!sig || !in.empty()) return fail(bad);
  cert.serial = *serial;
  cert.cert_type = *cert_type;
  cert.key_id = std::string(*key_id);
  wire_reader names(*principals);
  while (!names.empty()) {
    auto name = names.string();
    if (!name) return fail(bad);
    cert.valid_principals.emplace_back(*name);
  }
  cert.valid_after = *after;
  cert.valid_before = *before;
  cert.critical_options = std::string(*critical);
  cert.extensions = std::string(*extensions);
  cert.signature_key = std::string(*signature_key);
  cert.signature = std::string(*sig);
  return cert;
}

result<public_key> parse_public_key(std::string_view blob) {
  wire_reader in(blob);
  auto type = in.string();
  if (!type) return fail("ssh: malformed public key");
  public_key key;
  key.type = std::string(*type);
  key.blob = std::string(blob);
  if (key.type.ends_with(cert_suffix)) {
    TRY_ASSIGN(key.cert, parse_certificate(blob));
  } else {
    TRY(parts_of_plain_blob(blob));
  }
  return key;
}

result<signature> parse_signature(std::string_view blob) {
  wire_reader in(blob);
  auto format = in.string();
  auto bytes = format ? in.string() : format;
  if (!format || !bytes || !in.empty()) return fail(signature_parse_error());
  return signature{std::string(*format), std::string(*bytes)};
}

std::string encode_signature(const signature& sig) {
  wire_writer out;
  out.string(sig.format).string(sig.bytes);
  return out.take();
}

status verify_signature(const public_key& key, std::string_view data, const signature& sig) {
  ensure_gcrypt();
  TRY_ASSIGN(const key_parts parts, parts_of_plain_blob(key.cert ? std::string_view(key.cert->key_blob) : key.blob));
  if (parts.type == "ssh-rsa") return verify_rsa(parts, data, sig);
  if (sig.format != parts.type) {
    return fail("ssh: signature format " + sig.format + " does not suit an " + parts.type + " key");
  }
  if (parts.type == "ssh-dss") return verify_dsa(parts, data, sig);
  if (parts.type == "ssh-ed25519") return verify_ed25519(parts, data, sig);
  return verify_ecdsa(parts, data, sig);
}

}  // namespace pull::ssh
