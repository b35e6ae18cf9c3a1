// The protection of binary packets in one direction (RFC 4253 section 6):
// no cipher before the first key exchange, then one of
// "aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com" (which carry
// their own authentication), or "aes128-ctr", "aes192-ctr", "aes256-ctr"
// (RFC 4344) with one of "hmac-sha2-256-etm@openssh.com", "hmac-sha2-256",
// "hmac-sha1", "hmac-sha1-96".
//
// Packets are sealed and opened in place, in buffers the caller keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pull::ssh {

// The key sizes an algorithm needs from the key exchange.
std::size_t cipher_key_size(std::string_view cipher);
std::size_t cipher_iv_size(std::string_view cipher);
// 0 for the ciphers that authenticate packets themselves.
std::size_t mac_key_size(std::string_view cipher, std::string_view mac);
bool is_chacha20(std::string_view cipher);

class packet_cipher {
 public:
  // The protection before the first key exchange: none.
  packet_cipher();
  ~packet_cipher();
  packet_cipher(const packet_cipher&) = delete;
  packet_cipher& operator=(const packet_cipher&) = delete;

  // The protection the key exchange agreed on, with its keys.
  static result<std::unique_ptr<packet_cipher>> make(std::string_view cipher, std::string_view mac, std::string_view iv,
                                                     std::string_view key, std::string_view mac_key);

  // Builds the packet for the payload in `out` (replacing what it held):
  // length, padding length, payload, random padding, then the MAC or tag.
  void seal(std::uint32_t sequence, std::string_view payload, std::string& out);

  // Opening a packet: the first `first_size()` bytes go to `open_length`,
  // which gives the packet length (the bytes after the length field, before
  // the MAC); then `open` gets the whole packet with its MAC or tag, the
  // first bytes included, and gives the payload's place in it.
  std::size_t first_size() const;
  std::size_t mac_size() const { return mac_size_; }
  result<std::uint32_t> open_length(std::uint32_t sequence, char* first);
  result<std::string_view> open(std::uint32_t sequence, char* packet, std::size_t size);

 private:
  enum class mode { none, ctr, gcm, chacha };
  status check_length(std::uint32_t length) const;
  void run_chacha_header(std::uint32_t sequence, char* length_field);
  std::string chacha_tag(std::uint32_t sequence, std::string_view data);
  std::string mac_of(std::uint32_t sequence, std::string_view data);

  mode mode_ = mode::none;
  std::size_t block_ = 8;
  std::size_t mac_size_ = 0;
  bool etm_ = false;
  void* cipher_ = nullptr;   // gcry_cipher_hd_t: AES, or ChaCha20 with the main key
  void* header_ = nullptr;   // gcry_cipher_hd_t: ChaCha20 with the header key
  void* mac_ = nullptr;      // gcry_mac_hd_t
  std::string iv_;           // GCM: the fixed field and the invocation counter
  std::string chacha_key_;   // the main ChaCha20 key, for the Poly1305 key of each packet
};

}  // namespace pull::ssh
