/*
 * Checks an SSH signature over some data with libgcrypt. verify_signature picks a routine by the
 * key's type. Each routine turns the key's numbers or point and the signature's bytes into three
 * libgcrypt S-expressions (key, data and signature), and run_verify hands them to gcry_pk_verify.
 * An RSA key accepts three signature formats, each choosing its own hash; for every other key type
 * the signature's format must equal the key type. A failure to build an expression reads the same
 * as a signature that does not hold.
 */
#include "remote/ssh/signature_check.hpp"

#include "base/gcrypt_library.hpp"
#include "remote/ssh/gcrypt_handles.hpp"
#include "remote/ssh/gcrypt_support.hpp"
#include "remote/ssh/wire.hpp"

namespace pull::ssh {

namespace {

// libgcrypt's curve name for an ECDSA key type, or nullptr for any other type; verify_signature
// relies on the nullptr to tell ECDSA keys apart.
const char* gcrypt_curve(std::string_view type) {
  if (type == "ecdsa-sha2-nistp256") return "NIST P-256";
  if (type == "ecdsa-sha2-nistp384") return "NIST P-384";
  if (type == "ecdsa-sha2-nistp521") return "NIST P-521";
  return nullptr;
}

// The hash each ECDSA curve signs with: SHA-384 for nistp384, SHA-512 for nistp521, and SHA-256
// for anything else, which here means nistp256.
hash_algorithm ecdsa_hash(std::string_view type) {
  if (type == "ecdsa-sha2-nistp384") return hash_algorithm::sha384;
  if (type == "ecdsa-sha2-nistp521") return hash_algorithm::sha512;
  return hash_algorithm::sha256;
}

error verification_failed() { return error("ssh: signature verification failed"); }
error unsuitable(const signature& sig, std::string_view type) {
  return error("ssh: signature format " + sig.format + " does not suit an " + std::string(type) + " key");
}

// Runs the check on the three expressions once all of them are built.
status run_verify(gcry_sexp_t sig, gcry_sexp_t data, gcry_sexp_t key) {
  // Taking ownership first releases all three expressions on every path, including when another of
  // them failed to build and is null.
  const sexp_ptr key_s(key), data_s(data), sig_s(sig);
  // A null expression means its gcry_sexp_build call failed, and that is reported as a failed
  // verification; gcry_pk_verify returns 0 only when the signature holds.
  if (key == nullptr || data == nullptr || sig == nullptr || gcry_pk_verify(sig, data, key) != 0) {
    return fail(verification_failed());
  }
  return {};
}

status verify_rsa(const key_material& key, std::string_view data, const signature& sig) {
  hash_algorithm hash;
  // The signature's format, not the key, picks the hash here, so one RSA key accepts all three
  // formats; any other format fails as unsuitable.
  if (sig.format == "rsa-sha2-512") {
    hash = hash_algorithm::sha512;
  } else if (sig.format == "rsa-sha2-256") {
    hash = hash_algorithm::sha256;
  } else if (sig.format == "ssh-rsa") {
    hash = hash_algorithm::sha1;
  } else {
    return fail(unsuitable(sig, key.type));
  }
  // The key's numbers are read as e first and n second.
  const mpi_ptr e = mpi_of(key.numbers[0]), n = mpi_of(key.numbers[1]), s = mpi_of(sig.bytes);
  if (!e || !n || !s) return fail(verification_failed());
  const std::string digest = digest_of(hash, data);
  gcry_sexp_t k = nullptr, d = nullptr, v = nullptr;
  gcry_sexp_build(&k, nullptr, "(public-key (rsa (n %m) (e %m)))", n.get(), e.get());
  // With the pkcs1 flag libgcrypt checks the signature against the digest in PKCS#1 v1.5 form for
  // the named hash.
  gcry_sexp_build(&d, nullptr, "(data (flags pkcs1) (hash %s %b))", gcrypt_hash_name(hash),
                  static_cast<int>(digest.size()), digest.data());
  gcry_sexp_build(&v, nullptr, "(sig-val (rsa (s %m)))", s.get());
  return run_verify(v, d, k);
}

status verify_dsa(const key_material& key, std::string_view data, const signature& sig) {
  // A DSA signature blob is r and s as two 20-byte numbers back to back. Any other length is a
  // parse error, not a failed check.
  if (sig.bytes.size() != 40) return fail(signature_parse_error());
  const mpi_ptr p = mpi_of(key.numbers[0]), q = mpi_of(key.numbers[1]), g = mpi_of(key.numbers[2]),
                y = mpi_of(key.numbers[3]);
  const mpi_ptr r = mpi_of(std::string_view(sig.bytes).substr(0, 20)),
                s = mpi_of(std::string_view(sig.bytes).substr(20));
  if (!p || !q || !g || !y || !r || !s) return fail(verification_failed());
  const std::string digest = digest_of(hash_algorithm::sha1, data);
  gcry_sexp_t k = nullptr, d = nullptr, v = nullptr;
  gcry_sexp_build(&k, nullptr, "(public-key (dsa (p %m) (q %m) (g %m) (y %m)))", p.get(), q.get(), g.get(), y.get());
  // With the raw flag the SHA-1 digest is used as the number to verify, just as it is.
  gcry_sexp_build(&d, nullptr, "(data (flags raw) (value %b))", static_cast<int>(digest.size()), digest.data());
  gcry_sexp_build(&v, nullptr, "(sig-val (dsa (r %m) (s %m)))", r.get(), s.get());
  return run_verify(v, d, k);
}

status verify_ecdsa(const key_material& key, std::string_view data, const signature& sig) {
  // The ECDSA blob holds r and s as two mpints. Any bytes left after s make it a parse error.
  wire_reader in(sig.bytes);
  auto r_bytes = in.mpint_magnitude();
  // s is read only when r was read; otherwise the failed r result stands in for both, so the test
  // below fails once.
  auto s_bytes = r_bytes ? in.mpint_magnitude() : r_bytes;
  if (!r_bytes || !s_bytes || !in.empty()) return fail(signature_parse_error());
  const mpi_ptr r = mpi_of(*r_bytes), s = mpi_of(*s_bytes);
  if (!r || !s) return fail(signature_parse_error());
  const std::string digest = digest_of(ecdsa_hash(key.type), data);
  gcry_sexp_t k = nullptr, d = nullptr, v = nullptr;
  // gcrypt_curve is not null here, because verify_signature comes here only for the types it
  // knows.
  gcry_sexp_build(&k, nullptr, "(public-key (ecc (curve %s) (q %b)))", gcrypt_curve(key.type),
                  static_cast<int>(key.point.size()), key.point.data());
  gcry_sexp_build(&d, nullptr, "(data (flags raw) (value %b))", static_cast<int>(digest.size()), digest.data());
  gcry_sexp_build(&v, nullptr, "(sig-val (ecdsa (r %m) (s %m)))", r.get(), s.get());
  return run_verify(v, d, k);
}

status verify_ed25519(const key_material& key, std::string_view data, const signature& sig) {
  // An Ed25519 signature is 64 bytes: r is the first 32 and s the last 32.
  if (sig.bytes.size() != 64) return fail(signature_parse_error());
  gcry_sexp_t k = nullptr, d = nullptr, v = nullptr;
  gcry_sexp_build(&k, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                  static_cast<int>(key.point.size()), key.point.data());
  // EdDSA signs the message itself, so the data goes unhashed, and libgcrypt applies SHA-512
  // inside the check.
  gcry_sexp_build(&d, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(data.size()),
                  data.data());
  gcry_sexp_build(&v, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, sig.bytes.data(), 32, sig.bytes.data() + 32);
  return run_verify(v, d, k);
}

}  // namespace

status verify_signature(const public_key& key, std::string_view data, const signature& sig) {
  // ensure_gcrypt runs before any libgcrypt call below.
  ensure_gcrypt();
  const key_material& k = key.key;
  // RSA comes before the rule that the format must equal the type, since its signatures may name a
  // SHA-2 format.
  if (k.type == "ssh-rsa") return verify_rsa(k, data, sig);
  if (sig.format != k.type) return fail(unsuitable(sig, k.type));
  if (k.type == "ssh-dss") return verify_dsa(k, data, sig);
  if (k.type == "ssh-ed25519") return verify_ed25519(k, data, sig);
  if (gcrypt_curve(k.type) != nullptr) return verify_ecdsa(k, data, sig);
  // Security keys sign over more than the data; no host or authority key
  // of this client is one.
  return fail("ssh: signatures of " + k.type + " keys are not checked by this client");
}

}  // namespace pull::ssh
