// SSH transport framing: the server's identification line, then binary
// packets, unprotected or (picked by the first input byte) under one of the
// ciphers with fixed keys; KEXINIT payloads decoded, and an offer that
// decodes encodes to a message that decodes to the same lists.
#include <memory>

#include "fuzz_support.hpp"
#include "remote/ssh/algorithm_negotiation.hpp"
#include "remote/ssh/messages.hpp"
#include "remote/ssh/packet_cipher.hpp"
#include "remote/ssh/packet_stream.hpp"

namespace {

// Nothing is written: only the reading of the stream is exercised.
class discard_writer final : public pull::byte_writer {
 public:
  pull::status write(std::string_view) override { return {}; }
};

struct cipher_choice {
  const char* cipher;
  const char* mac;
};

// Cipher and MAC names handed to packet_cipher::make; the two ciphers with an empty MAC carry
// their own authentication.
constexpr cipher_choice choices[] = {
    {"aes128-ctr", "hmac-sha2-256"},
    {"aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
    {"aes128-gcm@openssh.com", ""},
    {"chacha20-poly1305@openssh.com", ""},
    {"aes192-ctr", "hmac-sha1-96"},
};

// Two offers agree when each algorithm list, in both directions, and the first-packet flag are
// equal.
bool same_lists(const pull::ssh::kex_offer& a, const pull::ssh::kex_offer& b) {
  return a.kex == b.kex && a.host_key == b.host_key && a.cipher_client_to_server == b.cipher_client_to_server &&
         a.cipher_server_to_client == b.cipher_server_to_client && a.mac_client_to_server == b.mac_client_to_server &&
         a.mac_server_to_client == b.mac_server_to_client &&
         a.compression_client_to_server == b.compression_client_to_server &&
         a.compression_server_to_client == b.compression_server_to_client &&
         a.first_kex_packet_follows == b.first_kex_packet_follows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  using namespace pull::ssh;
  if (size == 0) return 0;
  memory_reader in(fuzzing::as_text(data + 1, size - 1));
  discard_writer out;
  packet_stream stream(in, out);
  // Packets are read only after the identification line; input that gives none ends the run.
  auto identification = stream.read_identification();
  if (!identification) return 0;
  FUZZ_CHECK(identification->starts_with("SSH-"));
  // Six picks: 0 leaves packets unprotected, 1 to 5 take choices[pick - 1]; data[0] = 13 gives 13
  // % 6 = 1, so aes128-ctr with hmac-sha2-256.
  const unsigned pick = data[0] % (std::size(choices) + 1);
  if (pick > 0) {
    const cipher_choice& c = choices[pick - 1];
    // Keys, IV and MAC key are filled with fixed letters at the sizes the cipher asks for, so one
    // input always decrypts the same way.
    const std::string key(cipher_key_size(c.cipher), 'k');
    const std::string iv(cipher_iv_size(c.cipher), 'i');
    const std::string mac_key(mac_key_size(c.cipher, c.mac), 'm');
    auto cipher = packet_cipher::make(c.cipher, c.mac, iv, key, mac_key);
    FUZZ_CHECK(cipher);
    stream.set_read_cipher(std::move(*cipher));
  }
  // At most 16 packets per input keep each run short; the first read failure ends the loop.
  for (int packets = 0; packets < 16; ++packets) {
    auto payload = stream.read_packet();
    if (!payload) break;
    // An empty payload is skipped before its first byte is read, and only KEXINIT payloads are
    // decoded.
    if (payload->empty() || static_cast<std::uint8_t>(payload->front()) != msg::kexinit) continue;
    auto offer = decode_kexinit(*payload);
    if (!offer) continue;
    (void)agree(client_offer(), *offer);  // no common algorithm is an answer
    (void)server_guess_is_wrong(client_offer(), *offer);
    auto again = decode_kexinit(encode_kexinit(*offer));
    FUZZ_CHECK(again && same_lists(*again, *offer));
  }
  return 0;
}
