// HTTP: a response head taken line by line, its "Location" resolved against
// the request's address, the endpoint a redirected discovery leaves, the
// proxy chosen for it, and the smart-HTTP advertisement in the body. The
// head ends at the first empty line; the body follows.
#include "fuzz_support.hpp"
#include "remote/advertised_references.hpp"
#include "remote/endpoint.hpp"
#include "remote/http/proxy_choice.hpp"
#include "remote/http/response_head.hpp"
#include "remote/http/smart_http_session.hpp"
#include "remote/http/url_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  std::string_view input = fuzzing::as_text(data, size);
  response_head head;
  while (!input.empty() && !head.complete) {
    const std::size_t lf = input.find('\n');
    const std::size_t length = lf == std::string_view::npos ? input.size() : lf + 1;
    head.add_line(input.substr(0, length));
    input.remove_prefix(length);
  }
  FUZZ_CHECK(head.status >= 0 && head.status <= 999);
  const std::string base = "https://user:secret@example.com:8443/repo.git/info/refs?service=git-upload-pack";
  for (const auto& header : head.headers) FUZZ_CHECK(header.first.find(':') == std::string::npos);
  if (auto location = find_header(head.headers, "Location")) {
    if (auto target = resolve_reference(base, *location)) {
      const endpoint remote{.protocol = "https", .user = "user", .password = "secret", .host = "example.com",
                            .port = 8443, .path = "/repo.git"};
      const endpoint moved = follow_redirected_endpoint(remote, *target);
      FUZZ_CHECK(moved.user == remote.user && moved.password == remote.password);
      proxy_environment proxies;
      proxies.http_proxy = find_header(head.headers, "X-Proxy").value_or("");
      proxies.https_proxy = proxies.http_proxy;
      proxies.no_proxy = find_header(head.headers, "X-No-Proxy").value_or("");
      (void)choose_proxy(proxies, moved.protocol, moved.host, moved.port);  // a refusal is an answer
    }
  }
  memory_reader body(input);
  auto advertised = decode_advertised_references(body);
  if (advertised) FUZZ_CHECK(decode_capability_list(advertised->capabilities.text()));
  return 0;
}
