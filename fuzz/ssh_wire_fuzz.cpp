// SSH wire values, public keys, certificates and signatures. The wire reader
// runs the input as a program of reads. The key decoder takes and refuses
// the blobs of the tests' table exactly as the table says (checked once at
// start and again whenever the input is one of them), and of whatever it
// takes keeps the bytes, the type and, for a certificate, the part its
// signature covers; a signature that decodes keeps its blob.
#include <map>

#include "fuzz_support.hpp"
#include "remote/ssh/public_key.hpp"
#include "remote/ssh/wire.hpp"
#include "support/ssh_key_blobs.hpp"

namespace {

// The table's blobs and what the decoder must make of each: "" to take it.
const std::map<std::string, std::string>& expected_outcomes() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    for (const auto& row : pull::testing::key_blob_table()) t.emplace(row.blob, row.refusal);
    return t;
  }();
  return table;
}

std::string outcome_of(std::string_view blob) {
  auto key = pull::ssh::parse_public_key(blob);
  return key ? std::string() : key.error().message();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const auto& row : pull::testing::key_blob_table()) {
    if (outcome_of(row.blob) != row.refusal) pull::fuzzing::finding(row.name.c_str());
  }
  return 0;
}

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

  const auto key = parse_public_key(blob);
  if (const auto known = expected_outcomes().find(std::string(blob)); known != expected_outcomes().end()) {
    FUZZ_CHECK((key ? std::string() : key.error().message()) == known->second);
  }
  if (key) {
    FUZZ_CHECK(key->blob == blob);
    wire_reader first(blob);
    auto type = first.string();
    FUZZ_CHECK(type && *type == key->type);
    if (key->cert) {
      const certificate& c = *key->cert;
      wire_writer signature_field;
      signature_field.string(c.signature);
      FUZZ_CHECK(c.signed_data + signature_field.bytes() == blob);
      FUZZ_CHECK(parse_public_key(c.signature_key) && parse_signature(c.signature));
      FUZZ_CHECK(key->type.starts_with(key->key.type.substr(0, key->key.type.find('@'))));
    } else {
      FUZZ_CHECK(key->key.type == key->type);
    }
  }
  if (auto sig = parse_signature(blob)) {
    FUZZ_CHECK(sig->blob == blob);
    wire_writer fields;
    fields.string(sig->format).string(sig->bytes);
    FUZZ_CHECK(blob.starts_with(fields.bytes()));
    FUZZ_CHECK(sig->format.starts_with("sk-") ? blob.size() == fields.bytes().size() + 5 : blob == fields.bytes());
  }
  return 0;
}
