/*
 * Sends one request and follows the server's redirects by hand, one hop per loop pass, until a
 * non-redirect answer, a failure or the request limit. Each hop rebuilds its headers from the
 * first request's, resolves "Location" against the address just requested, and asks the proxy
 * environment for that hop's own proxy, since scheme and host may change. The helpers compare
 * header names and hosts in ASCII lower case. They decide whether credentials follow by comparing
 * the first and the new host and port, and they strip user information before it goes into
 * "Referer". Every failure is wrapped with the method word and the masked address it concerns.
 */
#include "remote/http/redirects.hpp"

#include <array>

#include "base/format.hpp"
#include "remote/endpoint.hpp"
#include "remote/http/basic_authorization.hpp"
#include "remote/http/url_reference.hpp"
#include "remote/url.hpp"

namespace pull {

namespace {

// Counts requests, the first one included, so at most nine of the responses are followed as
// redirects.
constexpr int max_requests = 10;

// ASCII only and independent of the locale, so header names and hosts compare the same everywhere.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool same_name(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

bool is_sensitive(std::string_view name) {
  static constexpr std::array<std::string_view, 4> names{"Authorization", "Www-Authenticate", "Cookie", "Cookie2"};
  for (std::string_view n : names) {
    if (same_name(n, name)) return true;
  }
  return false;
}

// "Get", "Post", ...: the method with only its first letter upper case.
std::string operation(std::string_view method) {
  std::string out = lowered(method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// The address without its user information.
std::string without_user_info(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string(text);
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(text.find_first_of("/?#", authority), text.size());
  const std::size_t at = text.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(text);
  return std::string(text.substr(0, authority)) + std::string(text.substr(at + 1));
}

struct host_port {
  std::string host;
  std::int64_t port = 0;
};

// The host is lower-cased so that hosts differing only in case count as the same server; an
// unknown scheme without a port gives port 0.
host_port address_of(const url& u) {
  host_port out{lowered(u.host), 0};
  if (!u.port.empty()) {
    out.port = 0;
    for (char c : u.port) out.port = out.port * 10 + (c - '0');
  } else {
    out.port = default_port(u.scheme).value_or(0);
  }
  return out;
}

// The next address must have the same port, and either the same host or a name ending in "." plus
// that host. For example "cdn.example.com" follows "example.com", but "badexample.com" does not.
// The check is always made against the first request, not the previous hop.
bool keeps_sensitive_headers(const url& first, const url& next) {
  const host_port a = address_of(first);
  const host_port b = address_of(next);
  if (a.port != b.port) return false;
  return a.host == b.host || b.host.ends_with("." + a.host);
}

error exchange_failure(std::string_view method, std::string_view address, const error& cause) {
  return error::wrap(format("%s %q", {operation(method), masked_url(address)}), cause);
}

}  // namespace

result<followed_response> send_following_redirects(http_client& client, const http_request& first,
                                                   const proxy_environment& proxies) {
  auto first_url = parse_url(first.url);
  if (!first_url) return fail(exchange_failure(first.method, first.url, first_url.error()));

  http_request request = first;
  url current = *first_url;
  std::string previous_url;  // empty for the first request
  // sent is the number of requests already sent before this one.
  for (int sent = 0;; ++sent) {
    // The headers of this request: the first request's, less the sensitive
    // ones when the server changed, and the ones this hop adds.
    if (sent > 0) {
      // Starting again from the first request's headers each hop keeps an earlier hop's Referer or
      // added Authorization from piling up.
      request.headers.clear();
      const bool keep = keeps_sensitive_headers(*first_url, current);
      for (const auto& header : first.headers) {
        if (keep || !is_sensitive(header.first)) request.headers.push_back(header);
      }
      // The previous address is lower-cased so that an "HTTPS:" scheme also counts as a downgrade.
      const bool downgrade = lowered(previous_url).starts_with("https:") && current.scheme == "http";
      if (!downgrade) request.headers.emplace_back("Referer", without_user_info(previous_url));
    }
    // Basic authentication for the hop's own user information is added only when no Authorization
    // header survived. After a host change, therefore, the new address's credentials are used
    // instead of the first request's.
    if ((!current.user.empty() || !current.password.empty()) && !find_header(request.headers, "Authorization")) {
      request.headers.emplace_back("Authorization", basic_authorization(current.user, current.password));
    }

    auto proxy = choose_proxy(proxies, current.scheme, current.host, address_of(current).port);
    if (!proxy) return fail(exchange_failure(first.method, request.url, proxy.error()));
    auto response = client.send(request, *proxy);
    if (!response) return fail(exchange_failure(first.method, request.url, response.error()));

    const int code = response->status;
    const bool changes_method = code == 301 || code == 302 || code == 303;
    const bool keeps_method = code == 307 || code == 308;
    // Any other status, 304 and errors included, is returned as the answer together with the
    // address that produced it.
    if (!changes_method && !keeps_method) return followed_response{std::move(*response), request.url};

    const std::optional<std::string> location = find_header(response->headers, "Location");
    if (!location) {
      if (keeps_method) return followed_response{std::move(*response), request.url};
      return fail(exchange_failure(first.method, request.url, error(format("%d response missing Location header", {code}))));
    }
    auto target = resolve_reference(request.url, *location);
    if (!target) {
      const error reason = url_parse_failure(*location, target.error());
      return fail(exchange_failure(first.method, request.url,
                                   error(format("failed to parse Location header %q: %v", {masked_url(*location), reason}))));
    }
    // Checked only after Location has resolved, so a bad Location is reported in preference to the
    // limit; with sent at 9 the tenth redirect response fails.
    if (sent + 1 >= max_requests) {
      return fail(exchange_failure(first.method, *location, error(format("stopped after %d redirects", {max_requests}))));
    }
    auto next_url = parse_url(*target);
    if (!next_url) return fail(exchange_failure(first.method, *target, next_url.error()));
    // The redirect's own body is dropped before the next request is sent.
    response->body.reset();

    previous_url = request.url;
    request.url = *target;
    current = *next_url;
    // Only 301, 302 and 303 turn a method other than GET or HEAD into a bodiless GET; 307 and 308
    // resend the same method and body.
    if (changes_method && request.method != "GET" && request.method != "HEAD") {
      request.method = "GET";
      request.body.clear();
    }
  }
}

}  // namespace pull
