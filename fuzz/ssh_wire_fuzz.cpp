// SSH wire values, public keys, certificates and signatures: what parses
// keeps its bytes, a signature encodes back to its blob, and the two key
// parsers agree on a key's type.
#include "fuzz_support.hpp"
#include "remote/ssh/public_key.hpp"
#include "remote/ssh/wire.hpp"
#include "remote/ssh/wire_public_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  using namespace pull::ssh;
  const std::string_view blob = fuzzing::as_text(data, size);

  // The input as a program of reads: each byte picks the next value.
  wire_reader in(blob);
  for (int step = 0; step < 32 && !in.empty(); ++step) {
    auto kind = in.byte();
    if (!kind) break;
    bool ok = true;
    switch (*kind % 7) {
      case 0: ok = bool(in.boolean()); break;
      case 1: ok = bool(in.uint32()); break;
      case 2: ok = bool(in.uint64()); break;
      case 3: ok = bool(in.string()); break;
      case 4: {
        auto m = in.mpint_magnitude();
        ok = bool(m);
        if (m) FUZZ_CHECK(m->empty() || m->front() != '\0');
        break;
      }
      case 5: {
        auto names = in.name_list();
        ok = bool(names);
        if (names) {
          wire_writer w;
          w.name_list(*names);
          wire_reader back(w.bytes());
          auto again = back.name_list();
          FUZZ_CHECK(again && *again == *names && back.empty());
        }
        break;
      }
      default: ok = bool(in.raw(*kind % 13)); break;
    }
    if (!ok) break;
  }

  auto key = parse_public_key(blob);
  if (key) FUZZ_CHECK(key->blob == blob);
  auto wire_key = parse_wire_public_key(blob);
  if (wire_key) FUZZ_CHECK(wire_key->blob == blob);
  if (key && wire_key) FUZZ_CHECK(key->type == wire_key->type);
  if (auto cert = parse_certificate(blob)) FUZZ_CHECK(blob.starts_with(cert->signed_data));
  if (auto sig = parse_signature(blob)) {
    auto again = parse_signature(encode_signature(*sig));
    FUZZ_CHECK(again && again->format == sig->format && again->bytes == sig->bytes);
  }
  return 0;
}
