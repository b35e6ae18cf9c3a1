/*
 * Protects SSH packets in one direction over libgcrypt. make picks a mode from the negotiated
 * names and opens the cipher and MAC handles, and seal builds and protects an outgoing packet.
 * Reading takes two calls in order: open_length on the first bytes, then open on the whole packet.
 * The two calls share cipher state: in CTR mode without encrypt-then-MAC, open_length decrypts the
 * first block and moves the counter on, so open must follow for the same packet before any other.
 * GCM keeps its invocation counter in iv_ and advances it after each packet sealed or opened.
 */
#include "remote/ssh/packet_cipher.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

#include "base/byte_cursor.hpp"
#include "base/gcrypt_library.hpp"
#include "remote/ssh/gcrypt_support.hpp"

namespace pull::ssh {

namespace {

// The largest packet accepted, as OpenSSH keeps it.
constexpr std::uint32_t max_packet_length = 256 * 1024;

// The class holds its handles as void*; these cast them back to the libgcrypt handle types.
gcry_cipher_hd_t as_cipher(void* h) { return static_cast<gcry_cipher_hd_t>(h); }
gcry_mac_hd_t as_mac(void* h) { return static_cast<gcry_mac_hd_t>(h); }

// The packet length at the front of the bytes.
std::uint32_t length_field(const char* at) {
  // Reads four bytes as a big-endian number; the caller must have at least four bytes at `at`.
  return static_cast<std::uint32_t>(big_endian_value(std::string_view(at, 4)));
}

// The nonce depends only on the sequence number, so the header and main streams share it for a
// packet and differ only by key.
std::string chacha_nonce(std::uint32_t sequence) {
  std::string nonce(4, '\0');
  put32(nonce, sequence);
  return nonce;
}

// Only reached for the three CTR names; any other name falls through to AES-128.
int aes_algorithm(std::string_view cipher) {
  if (cipher == "aes192-ctr") return GCRY_CIPHER_AES192;
  if (cipher == "aes256-ctr") return GCRY_CIPHER_AES256;
  return GCRY_CIPHER_AES128;
}

// Every byte is compared with no early exit, so the time does not depend on where the values first
// differ; only a size mismatch returns at once.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

error bad_mac() { return error("ssh: MAC failure"); }

}  // namespace

// ChaCha20 needs 64 bytes because make keys the main stream with the first 32 and the header
// stream with the last 32; any unlisted name, such as aes128-ctr or aes128-gcm, gets 16.
std::size_t cipher_key_size(std::string_view cipher) {
  if (cipher == "chacha20-poly1305@openssh.com") return 64;
  if (cipher == "aes192-ctr") return 24;
  if (cipher == "aes256-ctr") return 32;
  return 16;
}

// GCM takes a 12-byte nonce whose last eight bytes are the counter seal and open step; CTR takes a
// 16-byte initial counter; ChaCha20 builds its nonce from the sequence number.
std::size_t cipher_iv_size(std::string_view cipher) {
  if (cipher == "chacha20-poly1305@openssh.com") return 0;
  if (cipher == "aes128-gcm@openssh.com") return 12;
  return 16;
}

// SHA-1 HMACs take a 20-byte key, the truncated -96 one included; any other MAC name is given 32.
std::size_t mac_key_size(std::string_view cipher, std::string_view mac) {
  if (cipher == "chacha20-poly1305@openssh.com" || cipher == "aes128-gcm@openssh.com") return 0;
  if (mac == "hmac-sha1" || mac == "hmac-sha1-96") return 20;
  return 32;
}

bool is_chacha20(std::string_view cipher) { return cipher == "chacha20-poly1305@openssh.com"; }

// Fields keep their initializers: mode none, block 8, no MAC, so packets are only framed.
packet_cipher::packet_cipher() = default;

// Closes only the handles that were opened. make stores each handle in the object right after
// opening it, so a failure part-way through make still frees them when its unique_ptr is dropped.
packet_cipher::~packet_cipher() {
  if (cipher_ != nullptr) gcry_cipher_close(as_cipher(cipher_));
  if (header_ != nullptr) gcry_cipher_close(as_cipher(header_));
  if (mac_ != nullptr) gcry_mac_close(as_mac(mac_));
}

result<std::unique_ptr<packet_cipher>> packet_cipher::make(std::string_view cipher, std::string_view mac,
                                                           std::string_view iv, std::string_view key,
                                                           std::string_view mac_key) {
  // libgcrypt is set up before any handle is opened.
  ensure_gcrypt();
  auto made = std::make_unique<packet_cipher>();
  gcry_cipher_hd_t h = nullptr;
  const auto check = [](gcry_error_t e) -> status {
    if (e != 0) return fail(gcrypt_failure("setting up the cipher", e));
    return {};
  };
  if (cipher == "aes128-gcm@openssh.com") {
    // mac_size_ is the 16-byte GCM tag that follows each packet.
    made->mode_ = mode::gcm;
    made->block_ = 16;
    made->mac_size_ = 16;
    TRY(check(gcry_cipher_open(&h, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_GCM, 0)));
    made->cipher_ = h;
    TRY(check(gcry_cipher_setkey(h, key.data(), key.size())));
    made->iv_ = std::string(iv);
  } else if (cipher == "chacha20-poly1305@openssh.com") {
    made->mode_ = mode::chacha;
    // The block size of 8 only sets the padding alignment. Poly1305 is keyed anew for each packet
    // in seal and chacha_tag, so no MAC key is set here.
    made->block_ = 8;
    made->mac_size_ = 16;
    TRY(check(gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_STREAM, 0)));
    made->cipher_ = h;
    TRY(check(gcry_cipher_setkey(h, key.data(), 32)));
    gcry_cipher_hd_t header = nullptr;
    TRY(check(gcry_cipher_open(&header, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_STREAM, 0)));
    made->header_ = header;
    TRY(check(gcry_cipher_setkey(header, key.data() + 32, 32)));
    gcry_mac_hd_t m = nullptr;
    TRY(check(gcry_mac_open(&m, GCRY_MAC_POLY1305, 0, nullptr)));
    made->mac_ = m;
  } else if (cipher == "aes128-ctr" || cipher == "aes192-ctr" || cipher == "aes256-ctr") {
    made->mode_ = mode::ctr;
    made->block_ = 16;
    TRY(check(gcry_cipher_open(&h, aes_algorithm(cipher), GCRY_CIPHER_MODE_CTR, 0)));
    made->cipher_ = h;
    TRY(check(gcry_cipher_setkey(h, key.data(), key.size())));
    TRY(check(gcry_cipher_setctr(h, iv.data(), iv.size())));
    // mac_size_ is what travels per packet: hmac-sha1-96 still computes the full SHA-1, and mac_of
    // cuts it to 12 bytes.
    int mac_algorithm = GCRY_MAC_HMAC_SHA256;
    if (mac == "hmac-sha2-256-etm@openssh.com" || mac == "hmac-sha2-256") {
      made->mac_size_ = 32;
      made->etm_ = mac == "hmac-sha2-256-etm@openssh.com";
    } else if (mac == "hmac-sha1") {
      mac_algorithm = GCRY_MAC_HMAC_SHA1;
      made->mac_size_ = 20;
    } else if (mac == "hmac-sha1-96") {
      mac_algorithm = GCRY_MAC_HMAC_SHA1;
      made->mac_size_ = 12;
    } else {
      // The cipher handle is already stored, so returning here lets the destructor close it.
      return fail("ssh: unsupported MAC " + std::string(mac));
    }
    gcry_mac_hd_t m = nullptr;
    TRY(check(gcry_mac_open(&m, mac_algorithm, 0, nullptr)));
    made->mac_ = m;
    TRY(check(gcry_mac_setkey(m, mac_key.data(), mac_key.size())));
  } else {
    return fail("ssh: unsupported cipher " + std::string(cipher));
  }
  return made;
}

// HMAC over the four-byte big-endian sequence number and then the data. The result is read into 32
// bytes, enough for SHA-256, then cut to mac_size_.
std::string packet_cipher::mac_of(std::uint32_t sequence, std::string_view data) {
  const auto m = as_mac(mac_);
  gcry_mac_reset(m);
  std::string seq;
  put32(seq, sequence);
  gcry_mac_write(m, seq.data(), seq.size());
  gcry_mac_write(m, data.data(), data.size());
  std::string full(32, '\0');
  std::size_t length = full.size();
  gcry_mac_read(m, full.data(), &length);
  full.resize(mac_size_);
  return full;
}

// XORs the header keystream over the four length bytes in place, so the same call encrypts when
// sealing and decrypts when opening.
void packet_cipher::run_chacha_header(std::uint32_t sequence, char* length_field) {
  const std::string nonce = chacha_nonce(sequence);
  gcry_cipher_setiv(as_cipher(header_), nonce.data(), nonce.size());
  gcry_cipher_encrypt(as_cipher(header_), length_field, 4, nullptr, 0);
}

// Sets the main ChaCha20 stream to the packet's nonce and gives the tag of
// the data; the stream is left at its second block, where the packet's
// bytes begin.
std::string packet_cipher::chacha_tag(std::uint32_t sequence, std::string_view data) {
  const std::string nonce = chacha_nonce(sequence);
  const auto c = as_cipher(cipher_);
  gcry_cipher_setiv(c, nonce.data(), nonce.size());
  // Encrypting zeros yields raw keystream; its first 32 bytes key Poly1305, and the block is wiped
  // before returning.
  char block[64] = {};
  gcry_cipher_encrypt(c, block, sizeof block, nullptr, 0);
  const auto m = as_mac(mac_);
  gcry_mac_reset(m);
  gcry_mac_setkey(m, block, 32);
  gcry_mac_write(m, data.data(), data.size());
  std::string tag(16, '\0');
  std::size_t length = tag.size();
  gcry_mac_read(m, tag.data(), &length);
  std::memset(block, 0, sizeof block);
  return tag;
}

void packet_cipher::seal(std::uint32_t sequence, std::string_view payload, std::string& out) {
  // The length field counts towards the block alignment unless it travels
  // outside the encrypted part.
  const bool length_outside = mode_ == mode::gcm || mode_ == mode::chacha || etm_;
  const std::size_t aligned = (length_outside ? 0 : 4) + 1 + payload.size();
  // Padding brings `aligned` up to a multiple of block_, with at least 4 bytes. Example for CTR
  // without ETM, block 16, 10-byte payload: aligned 15, padding 1 raised to 17, length 28, so 4 +
  // 28 = 32 bytes. For GCM with the same payload: aligned 11, padding 5, length 16.
  std::size_t padding = block_ - aligned % block_;
  if (padding < 4) padding += block_;
  const std::size_t length = 1 + payload.size() + padding;
  out.clear();
  put32(out, static_cast<std::uint32_t>(length));
  out.push_back(static_cast<char>(padding));
  out.append(payload);
  out.append(random_nonce_bytes(padding));
  switch (mode_) {
    // Before the first key exchange the packet goes out as framed, with no MAC.
    case mode::none:
      return;
    case mode::gcm: {
      const auto c = as_cipher(cipher_);
      gcry_cipher_setiv(c, iv_.data(), iv_.size());
      // The length field is authenticated but stays in the clear.
      gcry_cipher_authenticate(c, out.data(), 4);
      gcry_cipher_encrypt(c, out.data() + 4, length, nullptr, 0);
      char tag[16];
      gcry_cipher_gettag(c, tag, sizeof tag);
      out.append(tag, sizeof tag);
      // The invocation counter: the last eight bytes, big-endian.
      for (std::size_t i = iv_.size(); i-- > 4;) {
        if (++reinterpret_cast<unsigned char&>(iv_[i]) != 0) break;
      }
      return;
    }
    case mode::chacha: {
      // The header key encrypts the length first; the tag below then covers the encrypted length
      // and body together.
      run_chacha_header(sequence, out.data());
      const std::string nonce = chacha_nonce(sequence);
      const auto c = as_cipher(cipher_);
      gcry_cipher_setiv(c, nonce.data(), nonce.size());
      char block[64] = {};
      // This must come before the body is encrypted. Taking the first keystream block for the
      // Poly1305 key makes the body start at block two, as chacha_tag expects when opening.
      gcry_cipher_encrypt(c, block, sizeof block, nullptr, 0);
      gcry_cipher_encrypt(c, out.data() + 4, length, nullptr, 0);
      const auto m = as_mac(mac_);
      gcry_mac_reset(m);
      gcry_mac_setkey(m, block, 32);
      gcry_mac_write(m, out.data(), out.size());
      char tag[16];
      std::size_t tag_length = sizeof tag;
      gcry_mac_read(m, tag, &tag_length);
      out.append(tag, sizeof tag);
      return;
    }
    case mode::ctr: {
      const auto c = as_cipher(cipher_);
      // With ETM the length stays in the clear and the MAC covers the ciphertext. Otherwise the
      // MAC is taken over the plaintext packet, length included, and then the whole packet is
      // encrypted.
      if (etm_) {
        gcry_cipher_encrypt(c, out.data() + 4, length, nullptr, 0);
        out += mac_of(sequence, out);
      } else {
        const std::string mac = mac_of(sequence, out);
        gcry_cipher_encrypt(c, out.data(), out.size(), nullptr, 0);
        out += mac;
      }
      return;
    }
  }
}

// In CTR without ETM the length sits inside the first encrypted block, so a whole block must
// arrive before it can be read; in the other modes the four length bytes are enough.
std::size_t packet_cipher::first_size() const { return mode_ == mode::ctr && !etm_ ? block_ : 4; }

// Rejects lengths over the limit, lengths under 5 (the padding-length byte plus the least 4
// padding bytes), and unaligned lengths; the length field counts only when it is encrypted.
// Example: CTR without ETM, length 28 aligns to 32 and passes; under GCM, 28 % 16 fails.
status packet_cipher::check_length(std::uint32_t length) const {
  if (length > max_packet_length) {
    return fail("ssh: packet of " + std::to_string(length) + " bytes exceeds the limit of " +
                std::to_string(max_packet_length));
  }
  const bool length_outside = mode_ == mode::gcm || mode_ == mode::chacha || etm_;
  const std::size_t aligned = length + (length_outside ? 0 : 4);
  if (length < 5 || aligned % block_ != 0) return fail("ssh: invalid packet length " + std::to_string(length));
  return {};
}

result<std::uint32_t> packet_cipher::open_length(std::uint32_t sequence, char* first) {
  std::uint32_t length = 0;
  switch (mode_) {
    case mode::none:
    case mode::gcm:
      length = length_field(first);
      break;
    case mode::chacha: {
      char copy[4];
      // The length is decrypted from a copy because open checks the tag over the length as
      // received, so `first` must stay encrypted until then.
      std::memcpy(copy, first, 4);
      run_chacha_header(sequence, copy);
      length = length_field(copy);
      break;
    }
    case mode::ctr:
      // Decrypts the whole first block in place and moves the CTR counter past it; open relies on
      // this and decrypts only the rest.
      if (!etm_) gcry_cipher_decrypt(as_cipher(cipher_), first, block_, nullptr, 0);
      length = length_field(first);
      break;
  }
  TRY(check_length(length));
  return length;
}

result<std::string_view> packet_cipher::open(std::uint32_t sequence, char* packet, std::size_t size) {
  // `size` must be 4 + length + mac_size_, as read_packet arranges, and `packet` must start with
  // the same bytes open_length was given.
  const std::size_t length = size - mac_size_ - 4;
  char* body = packet + 4;
  switch (mode_) {
    case mode::none:
      break;
    case mode::gcm: {
      const auto c = as_cipher(cipher_);
      gcry_cipher_setiv(c, iv_.data(), iv_.size());
      gcry_cipher_authenticate(c, packet, 4);
      gcry_cipher_decrypt(c, body, length, nullptr, 0);
      // The tag is checked after decryption; on failure iv_ is not advanced.
      if (gcry_cipher_checktag(c, body + length, 16) != 0) return fail(bad_mac());
      for (std::size_t i = iv_.size(); i-- > 4;) {
        if (++reinterpret_cast<unsigned char&>(iv_[i]) != 0) break;
      }
      break;
    }
    case mode::chacha: {
      // The tag is checked over the encrypted length and body before anything is decrypted.
      // chacha_tag leaves the main stream where the body begins, and the header is decrypted in
      // place last.
      const std::string tag = chacha_tag(sequence, std::string_view(packet, 4 + length));
      if (!constant_time_equal(tag, std::string_view(body + length, 16))) return fail(bad_mac());
      gcry_cipher_decrypt(as_cipher(cipher_), body, length, nullptr, 0);
      run_chacha_header(sequence, packet);
      break;
    }
    case mode::ctr:
      if (etm_) {
        // ETM checks the MAC over the ciphertext before decrypting anything.
        const std::string mac = mac_of(sequence, std::string_view(packet, 4 + length));
        if (!constant_time_equal(mac, std::string_view(body + length, mac_size_))) return fail(bad_mac());
        gcry_cipher_decrypt(as_cipher(cipher_), body, length, nullptr, 0);
      } else {
        // The first block was decrypted when the length was read.
        const std::size_t rest = 4 + length - block_;
        gcry_cipher_decrypt(as_cipher(cipher_), packet + block_, rest, nullptr, 0);
        // Without ETM the MAC covers the plaintext, so it can only be checked once the rest is
        // decrypted.
        const std::string mac = mac_of(sequence, std::string_view(packet, 4 + length));
        if (!constant_time_equal(mac, std::string_view(body + length, mac_size_))) return fail(bad_mac());
      }
      break;
  }
  // The padding length must be at least 4 and leave room for its own byte. Example: length 16 with
  // padding 5 gives a 10-byte payload starting at body + 1. The view points into the caller's
  // buffer.
  const std::size_t padding = static_cast<unsigned char>(body[0]);
  if (padding < 4 || padding + 1 > length) return fail("ssh: invalid padding length " + std::to_string(padding));
  return std::string_view(body + 1, length - 1 - padding);
}

}  // namespace pull::ssh
