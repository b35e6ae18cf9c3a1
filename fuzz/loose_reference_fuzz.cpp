// Loose reference files: the content read as a reference reads back the
// same from the form a write gives it, and its hash holds the leading
// digit pairs of the text. The same bytes as "HEAD" of a scratch
// repository read the same through the reference store, and following
// them reaches exactly what the target's name leads to there.
#include <charconv>

#include "base/hex.hpp"
#include "base/unicode.hpp"
#include "fuzz_support.hpp"
#include "repository/reference.hpp"
#include "repository/reference_store.hpp"

namespace {

using namespace pull;

// The hashes of the scratch repository: refs/heads/master as a loose file,
// refs/heads/packed in "packed-refs" (whose first line, read as a loose
// file, gives the same hash).
const object_hash master_hash = hash_from_hex("1111111111111111111111111111111111111111");
const object_hash packed_hash = hash_from_hex("2222222222222222222222222222222222222222");

const rooted_file_space& repository_files() {
  static const rooted_file_space files = [] {
    const std::string dir = fuzzing::scratch_directory() + "/loose-reference";
    fuzzing::write_scratch_file(dir + "/refs/heads/master", master_hash.hex() + "\n");
    fuzzing::write_scratch_file(dir + "/packed-refs", packed_hash.hex() + " refs/heads/packed\n");
    return rooted_file_space(dir);
  }();
  return files;
}

// The hash that the leading hexadecimal digit pairs of the text give.
object_hash leading_digit_pairs(std::string_view text) {
  object_hash hash;
  for (std::size_t i = 0; i < object_hash::size && 2 * i + 2 <= text.size(); ++i) {
    unsigned value = 0;
    const char* first = text.data() + 2 * i;
    const auto [end, failed] = std::from_chars(first, first + 2, value, 16);
    if (failed != std::errc() || end != first + 2) break;
    hash.bytes[i] = static_cast<std::uint8_t>(value);
  }
  return hash;
}

// The name as the rooted file space cleans it, elements joined by "/".
std::string cleaned(std::string_view name) {
  std::string out;
  for (const std::string_view element : clean_name_elements(name)) {
    if (!out.empty()) out += '/';
    out += element;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::as_text(data, size);
  const reference ref = reference_from_text("HEAD", text);
  FUZZ_CHECK(ref.name == "HEAD");
  FUZZ_CHECK(reference_from_text("HEAD", ref.file_text()) == ref);
  if (ref.symbolic) {
    FUZZ_CHECK(ref.hash.is_zero() && !ref.target.empty());
  } else {
    FUZZ_CHECK(ref.target.empty());
    FUZZ_CHECK(ref.hash == leading_digit_pairs(trim_space(text)));
  }

  const rooted_file_space& files = repository_files();
  fuzzing::write_scratch_file(files.root() + "/HEAD", text);
  const reference_store store(files);
  auto read = store.read_reference("HEAD");
  FUZZ_CHECK(read && *read == ref);

  auto resolved = store.resolve_reference("HEAD");
  if (!ref.symbolic) {
    FUZZ_CHECK(resolved && *resolved == ref);
    return 0;
  }
  // One step from HEAD: a loose file of the scratch repository, else an
  // entry of "packed-refs" by its exact name.
  const std::string leads_to = cleaned(ref.target);
  if (leads_to == "HEAD") {
    FUZZ_CHECK(!resolved && resolved.error().is(errors::max_recursion_level));
    return 0;
  }
  std::optional<object_hash> expected;
  if (leads_to == "refs/heads/master") expected = master_hash;
  if (leads_to == "packed-refs" || ref.target == "refs/heads/packed") expected = packed_hash;
  if (!expected) {
    FUZZ_CHECK(!resolved && resolved.error().is(errors::reference_not_found));
    return 0;
  }
  FUZZ_CHECK(resolved && resolved->name == ref.target && resolved->hash == *expected && !resolved->symbolic);
  return 0;
}
