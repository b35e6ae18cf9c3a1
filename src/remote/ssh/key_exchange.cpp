/*
 * Runs the client side of an SSH key exchange. make picks a method by name, and the method creates
 * its ephemeral key when it is built. init_message gives the message to send, and finish parses
 * the server's reply, computes the shared secret and hashes the transcript into the exchange hash.
 * Methods whose public values are strings share public_value_method's message and hashing, while
 * group14 sends and hashes its values as mpints. derive_key then stretches an outcome into keys,
 * and checking the host key's signature over the hash is left to the caller.
 */
#include "remote/ssh/key_exchange.hpp"

#include <gcrypt.h>

#include "base/gcrypt_library.hpp"
#include "remote/ssh/gcrypt_handles.hpp"
#include "remote/ssh/messages.hpp"
#include "remote/ssh/wire.hpp"

namespace pull::ssh {

namespace {

// The magnitude of a number, left-padded with zeros to `size` bytes when
// that is more than it needs.
std::string magnitude_of(gcry_mpi_t m, std::size_t size = 0) {
  // Bits rounded up to whole bytes. For example, 0x0102 with size 4 gives the bytes 00 00 01 02,
  // and zero with size 0 gives an empty string.
  const std::size_t bytes = (gcry_mpi_get_nbits(m) + 7) / 8;
  std::string out(std::max(bytes, size), '\0');
  std::size_t written = 0;
  if (bytes > 0) {
    // Writes at the tail of the buffer, so any padding stays as leading zeros.
    gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(out.data() + out.size() - bytes), bytes,
                   &written, m);
  }
  return out;
}

// Wraps a big-endian magnitude in the wire's mpint form. It is used for the shared secret K and
// for group14's e and f.
std::string mpint_encoding(std::string_view magnitude) {
  wire_writer out;
  out.mpint_magnitude(magnitude);
  return out.take();
}

error kex_failure(std::string_view what) { return error("ssh: key exchange failed: " + std::string(what)); }
error invalid_curve25519_key() { return kex_failure("invalid curve25519 public key"); }
error invalid_ecdh_key() { return kex_failure("invalid ECDH public key"); }
error unknown_curve() { return kex_failure("unknown curve"); }
error malformed_reply() { return malformed_message("key exchange reply"); }

// The reply's three fields, copied out of the message so they outlive it.
struct reply_fields {
  std::string host_key;
  std::string server_public;  // Q_S, or f's magnitude
  std::string signature;
};

result<reply_fields> read_reply(std::string_view reply, bool public_is_mpint) {
  wire_reader in(reply);
  auto number = in.byte();
  if (!number || *number != msg::kex_reply) return fail(malformed_reply());
  auto host_key = in.string();
  // Each field is read only when the one before it succeeded; otherwise the empty result is
  // carried forward. One check below therefore covers all three reads.
  auto server_public = host_key ? (public_is_mpint ? in.mpint_magnitude() : in.string()) : host_key;
  auto sig = server_public ? in.string() : server_public;
  if (!sig) return fail(malformed_reply());
  return reply_fields{std::string(*host_key), std::string(*server_public), std::string(*sig)};
}

// The exchange hash over the transcript, the host key, the two public
// values as given and the shared secret.
std::string exchange_hash(hash_algorithm hash, const kex_transcript& t, std::string_view host_key,
                          std::string_view client_public, std::string_view server_public,
                          std::string_view shared_secret) {
  // The public values and the secret are appended raw because callers pass them already encoded,
  // as strings or mpints. This lets one function serve both encodings.
  wire_writer out;
  out.string(t.client_identification).string(t.server_identification);
  out.string(t.client_kexinit).string(t.server_kexinit);
  out.string(host_key).raw(client_public).raw(server_public).raw(shared_secret);
  return digest_of(hash, out.bytes());
}

// The length-prefixed string encoding, which the curve exchanges hash their public values in.
std::string as_string_field(std::string_view bytes) {
  wire_writer out;
  out.string(bytes);
  return out.take();
}

// The exchanges whose public values travel as strings (curve25519 and the
// NIST curves): the client's value is sent as it is, and the exchange hash
// covers both values as strings.
class public_value_method : public key_exchange_method {
 public:
  // The client's public value travels as a string after the message number.
  std::string init_message() const override {
    wire_writer out;
    out.byte(msg::kex_init).string(public_);
    return out.take();
  }

 protected:
  // Defaults to empty so that a subclass can fill public_ once its key is made, as
  // ecdh_method::make does.
  explicit public_value_method(std::string public_value = {}) : public_(std::move(public_value)) {}

  kex_outcome outcome(hash_algorithm hash, const reply_fields& fields, const kex_transcript& transcript,
                      std::string shared_secret) const {
    kex_outcome out;
    out.hash = hash;
    out.host_key_blob = fields.host_key;
    out.signature_blob = fields.signature;
    out.shared_secret = std::move(shared_secret);
    out.exchange_hash = exchange_hash(hash, transcript, fields.host_key, as_string_field(public_),
                                      as_string_field(fields.server_public), out.shared_secret);
    return out;
  }

  std::string public_;
};

class curve25519_method final : public public_value_method {
 public:
  // The private key is 32 random bytes. public_ is sized to 32 first because the multiplication
  // writes straight into its buffer.
  curve25519_method() : public_value_method(std::string(32, '\0')), private_(random_key_bytes(32)) {
    // The curve25519 base point: u = 9 in the first byte of the little-endian form, with every
    // other byte zero.
    unsigned char base[32] = {9};
    gcry_ecc_mul_point(GCRY_ECC_CURVE25519, reinterpret_cast<unsigned char*>(public_.data()),
                       reinterpret_cast<const unsigned char*>(private_.data()), base);
  }

  result<kex_outcome> finish(std::string_view reply, const kex_transcript& transcript) override {
    TRY_ASSIGN(const reply_fields fields, read_reply(reply, false));
    // Any length other than 32 bytes is refused before the multiplication.
    if (fields.server_public.size() != 32) return fail(invalid_curve25519_key());
    std::string shared(32, '\0');
    if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, reinterpret_cast<unsigned char*>(shared.data()),
                           reinterpret_cast<const unsigned char*>(private_.data()),
                           reinterpret_cast<const unsigned char*>(fields.server_public.data())) != 0) {
      return fail(invalid_curve25519_key());
    }
    // An all-zero secret is known without either private key, so it ends the exchange.
    if (shared.find_first_not_of('\0') == std::string::npos) return fail(kex_failure("curve25519 shared secret is zero"));
    // The 32 output bytes become K as an mpint magnitude. This method always hashes with SHA-256.
    return outcome(hash_algorithm::sha256, fields, transcript, mpint_encoding(shared));
  }

 private:
  std::string private_;
};

class ecdh_method final : public public_value_method {
 public:
  static result<std::unique_ptr<key_exchange_method>> make(const char* curve, std::size_t field_size,
                                                           hash_algorithm hash) {
    // Built first so that it owns the context, and frees it, on every failure path below.
    auto made = std::unique_ptr<ecdh_method>(new ecdh_method(field_size, hash));
    gcry_ctx_t ctx = nullptr;
    if (gcry_mpi_ec_new(&ctx, nullptr, curve) != 0) return fail(unknown_curve());
    made->ctx_.reset(ctx);
    mpi_ptr n(gcry_mpi_ec_get_mpi("n", ctx, 1));
    point_ptr g(gcry_mpi_ec_get_point("g", ctx, 1));
    // A curve whose order or generator cannot be read is reported as unknown.
    if (!n || !g) return fail(unknown_curve());
    // A scalar in [1, n-1]; 64 bits beyond the order's size keep the
    // reduction's bias negligible.
    mpi_ptr d(gcry_mpi_new(0));
    do {
      gcry_mpi_randomize(d.get(), gcry_mpi_get_nbits(n.get()) + 64, GCRY_STRONG_RANDOM);
      gcry_mpi_mod(d.get(), d.get(), n.get());
    } while (gcry_mpi_cmp_ui(d.get(), 0) == 0);
    point_ptr q(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(q.get(), d.get(), g.get(), ctx);
    mpi_ptr x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
    // The affine conversion fails for the point at infinity.
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), q.get(), ctx) != 0) return fail(kex_failure("bad ephemeral key"));
    made->private_ = std::move(d);
    // The uncompressed point form: 0x04, then x and y, each padded to field_size. For P-256 that
    // is 1 + 32 + 32 = 65 bytes.
    made->public_ = "\x04" + magnitude_of(x.get(), field_size) + magnitude_of(y.get(), field_size);
    return std::unique_ptr<key_exchange_method>(std::move(made));
  }

  result<kex_outcome> finish(std::string_view reply, const kex_transcript& transcript) override {
    TRY_ASSIGN(const reply_fields fields, read_reply(reply, false));
    const std::string_view q = fields.server_public;
    // Only the uncompressed form is taken, at exactly 1 + 2 * field_size bytes. For P-384 that is
    // 97 bytes starting with 0x04.
    if (q.size() != 1 + 2 * field_size_ || q[0] != '\x04') return fail(invalid_ecdh_key());
    mpi_ptr x = mpi_of(q.substr(1, field_size_)), y = mpi_of(q.substr(1 + field_size_));
    mpi_ptr p(gcry_mpi_ec_get_mpi("p", ctx_.get(), 1));
    // Each coordinate must be below the field prime p.
    if (!x || !y || !p || gcry_mpi_cmp(x.get(), p.get()) >= 0 || gcry_mpi_cmp(y.get(), p.get()) >= 0) {
      return fail(invalid_ecdh_key());
    }
    mpi_ptr one(gcry_mpi_set_ui(nullptr, 1));
    point_ptr server(gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get()));
    // The point is built with z = 1 and refused unless it satisfies the curve equation, before the
    // private scalar touches it.
    if (!gcry_mpi_ec_curve_point(server.get(), ctx_.get())) return fail(kex_failure("ECDH public key is not on the curve"));
    point_ptr shared_point(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(shared_point.get(), private_.get(), server.get(), ctx_.get());
    mpi_ptr sx(gcry_mpi_new(0));
    mpi_ptr sy(gcry_mpi_new(0));
    // A product at the point at infinity has no affine coordinates, and the call reports that as
    // nonzero.
    if (gcry_mpi_ec_get_affine(sx.get(), sy.get(), shared_point.get(), ctx_.get()) != 0) {
      return fail(kex_failure("ECDH shared secret is the point at infinity"));
    }
    // K is the shared point's x coordinate, taken unpadded and then encoded as an mpint.
    return outcome(hash_, fields, transcript, mpint_encoding(magnitude_of(sx.get())));
  }

 private:
  // Private so that make is the only way in; make fills ctx_, private_ and public_.
  ecdh_method(std::size_t field_size, hash_algorithm hash) : field_size_(field_size), hash_(hash) {}

  // Bytes per coordinate: 32, 48 or 66, depending on the curve.
  std::size_t field_size_;
  hash_algorithm hash_;
  ctx_ptr ctx_;
  mpi_ptr private_;
};

// The 2048-bit MODP group of RFC 3526, generator 2.
constexpr const char* group14_prime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

class group14_method final : public key_exchange_method {
 public:
  // The prime is parsed from hex each time a method is made, and the generator is 2.
  group14_method() {
    gcry_mpi_t p = nullptr;
    gcry_mpi_scan(&p, GCRYMPI_FMT_HEX, group14_prime, 0, nullptr);
    prime_.reset(p);
    mpi_ptr g(gcry_mpi_set_ui(nullptr, 2));
    private_.reset(gcry_mpi_new(0));
    do {
      // A 512-bit exponent, drawn again while it is 0 or 1.
      gcry_mpi_randomize(private_.get(), 512, GCRY_STRONG_RANDOM);
    } while (gcry_mpi_cmp_ui(private_.get(), 1) <= 0);
    mpi_ptr e(gcry_mpi_new(0));
    gcry_mpi_powm(e.get(), g.get(), private_.get(), prime_.get());
    // e = 2^x mod p, kept as an unpadded magnitude.
    public_ = magnitude_of(e.get());
  }

  std::string init_message() const override {
    wire_writer out;
    // Unlike the curve methods, e goes out as an mpint.
    out.byte(msg::kex_init).mpint_magnitude(public_);
    return out.take();
  }

  result<kex_outcome> finish(std::string_view reply, const kex_transcript& transcript) override {
    // f arrives as an mpint, so the reply is read with public_is_mpint set.
    TRY_ASSIGN(const reply_fields fields, read_reply(reply, true));
    mpi_ptr f = mpi_of(fields.server_public);
    mpi_ptr limit(gcry_mpi_new(0));
    gcry_mpi_sub_ui(limit.get(), prime_.get(), 1);
    // f must lie in [2, p-2]. The values 0, 1 and p-1 would fix K to a value anyone could compute.
    if (!f || gcry_mpi_cmp_ui(f.get(), 1) <= 0 || gcry_mpi_cmp(f.get(), limit.get()) >= 0) {
      return fail(kex_failure("invalid Diffie-Hellman public value"));
    }
    mpi_ptr k(gcry_mpi_new(0));
    // K = f^x mod p.
    gcry_mpi_powm(k.get(), f.get(), private_.get(), prime_.get());
    kex_outcome outcome;
    outcome.hash = hash_algorithm::sha1;
    outcome.host_key_blob = fields.host_key;
    outcome.signature_blob = fields.signature;
    outcome.shared_secret = mpint_encoding(magnitude_of(k.get()));
    // The exchange hash covers e and f as mpints, not as strings, and this method uses SHA-1.
    outcome.exchange_hash = exchange_hash(outcome.hash, transcript, fields.host_key, mpint_encoding(public_),
                                          mpint_encoding(fields.server_public), outcome.shared_secret);
    return outcome;
  }

 private:
  mpi_ptr prime_;
  mpi_ptr private_;
  std::string public_;
};

}  // namespace

result<std::unique_ptr<key_exchange_method>> key_exchange_method::make(std::string_view name) {
  // libgcrypt is set up before any method touches it.
  ensure_gcrypt();
  // Names are compared exactly, and each branch makes a fresh ephemeral key.
  if (name == "curve25519-sha256@libssh.org") return std::unique_ptr<key_exchange_method>(new curve25519_method());
  if (name == "ecdh-sha2-nistp256") return ecdh_method::make("NIST P-256", 32, hash_algorithm::sha256);
  if (name == "ecdh-sha2-nistp384") return ecdh_method::make("NIST P-384", 48, hash_algorithm::sha384);
  if (name == "ecdh-sha2-nistp521") return ecdh_method::make("NIST P-521", 66, hash_algorithm::sha512);
  if (name == "diffie-hellman-group14-sha1") return std::unique_ptr<key_exchange_method>(new group14_method());
  // An unknown name fails, with the name in the error text.
  return fail(kex_failure("unsupported method " + std::string(name)));
}

// The first block is HASH(K || H || letter || session_id). Each further block is HASH(K || H ||
// everything so far), appended until the key is long enough, then the result is cut to size. For
// example, with SHA-256 and size 64 there is one extra round, and with size 16 the first digest is
// cut to 16 bytes.
std::string derive_key(const kex_outcome& outcome, std::string_view session_id, char letter, std::size_t size) {
  std::string key;
  {
    hasher h(outcome.hash);
    h.update(outcome.shared_secret).update(outcome.exchange_hash).update(std::string_view(&letter, 1)).update(session_id);
    key = h.digest();
  }
  while (key.size() < size) {
    hasher h(outcome.hash);
    h.update(outcome.shared_secret).update(outcome.exchange_hash).update(key);
    key += h.digest();
  }
  key.resize(size);
  return key;
}

}  // namespace pull::ssh
