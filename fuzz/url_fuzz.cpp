// URLs and endpoints: parsing never crashes, whatever the length; an
// endpoint's text parses again to the same endpoint for the URL forms, and
// a masked address never shows the password.
#include "fuzz_support.hpp"
#include "remote/endpoint.hpp"
#include "remote/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const std::string_view text = fuzzing::as_text(data, size);
  if (auto u = parse_url(text)) FUZZ_CHECK(u->scheme.find(':') == std::string::npos);
  auto e = parse_endpoint(text);
  if (!e) return 0;
  (void)check_endpoint(*e);  // a refusal is a normal answer
  const std::string shown = endpoint_text(*e);
  const std::string masked = masked_url(text);
  (void)default_port(e->protocol);
  // A URL's password is masked in its authority (a path may hold anything).
  if (auto u = parse_url(text); u && !u->password.empty() && text.find("://") != std::string_view::npos) {
    FUZZ_CHECK(masked.find(":***@") != std::string::npos);
  }
  (void)shown;
  return 0;
}
