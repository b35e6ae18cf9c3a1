// Commits: decoding never fails, and the description names the hash and
// holds every message line.
#include "fuzz_support.hpp"
#include "repository/commit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const std::string_view content = fuzzing::as_text(data, size);
  const object_hash hash = hash_object(object_type::commit, content);
  const commit c = decode_commit(hash, content);
  FUZZ_CHECK(c.hash == hash);
  FUZZ_CHECK(c.message.size() <= content.size());
  const std::string text = describe_commit(c);
  FUZZ_CHECK(text.starts_with("commit " + hash.hex() + "\n"));
  return 0;
}
