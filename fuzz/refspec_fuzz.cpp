// Refspecs: a valid one splits into its parts, and a name it matches maps
// to a destination that the destination side would match again.
#include "fuzz_support.hpp"
#include "repository/refspec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const auto parts = fuzzing::split(fuzzing::as_text(data, size), "\n", 2);
  const std::string_view spec = parts[0];
  if (!validate_refspec(spec)) return 0;
  const std::string_view source = refspec_source(spec);
  const std::string_view destination = refspec_destination_text(spec);
  FUZZ_CHECK(source.size() + destination.size() < spec.size() + 1);
  (void)refspec_is_forced(spec);
  (void)is_exact_hash_refspec(spec);
  if (parts.size() < 2) return 0;
  const std::string_view name = parts[1];
  if (!refspec_matches(spec, name)) return 0;
  const std::string local = refspec_destination(spec, name);
  if (!refspec_has_wildcard(spec)) {
    FUZZ_CHECK(local == destination);
  } else {
    // The reverse refspec, destination to source, takes the local name back
    // (a destination beginning with "+" would read as the force mark there).
    const std::string reverse = std::string(destination) + ":" + std::string(source);
    if (!destination.starts_with('+') && validate_refspec(reverse)) FUZZ_CHECK(refspec_matches(reverse, local));
  }
  return 0;
}
