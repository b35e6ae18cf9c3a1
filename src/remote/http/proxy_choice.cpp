/*
 * Decides whether a request goes through a proxy and which one, from HTTP_PROXY, HTTPS_PROXY and
 * NO_PROXY settings. choose_proxy picks the variable for the request's scheme and normalizes it
 * with proxy_url into scheme, user information, host and port. It then asks use_proxy whether
 * NO_PROXY exempts the host. use_proxy parses the list again on every call into catch-all, IP
 * range, address and domain entries; an empty result means connect directly.
 */
#include "remote/http/proxy_choice.hpp"

#include <vector>

#include "platform/process.hpp"
#include "remote/ip_address.hpp"
#include "remote/endpoint.hpp"
#include "remote/url.hpp"

namespace pull {

namespace {

// The upper-case name is tried first; a variable set to "" counts as unset, and "" is returned
// when neither has a value.
std::string first_set(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto value = platform::environment_variable(name); value && !value->empty()) return *value;
  }
  return "";
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// A text of nothing but whitespace gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// Addresses are in 16-byte form with IPv4 in the last four bytes, so IPv4 loopback is any
// 127.x.x.x and IPv6 loopback only ::1.
bool is_loopback(const ip_address& ip) {
  if (ip.is_ipv4()) return ip.bytes[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip.bytes[static_cast<std::size_t>(i)] != 0) return false;
  }
  return ip.bytes[15] == 1;
}

// One NO_PROXY item.
struct no_proxy_entry {
  enum kind_t { everything, network, address, domain } kind = everything;
  ip_address ip{};
  int prefix_bits = 0;  // for a network, counted in the 16-byte form
  bool ipv4_network = false;  // for a network: written as IPv4, so holding IPv4 only
  std::string host{};  // for a domain: "." and the name
  bool match_host = false;
  std::string port{};  // empty: every port
};

// "host:port" or "[host]:port" split; false when the text has no port part.
bool split_host_port(std::string_view text, std::string& host, std::string& port) {
  if (text.starts_with("[")) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = std::string(text.substr(1, close - 1));
    port = std::string(text.substr(close + 2));
    return true;
  }
  const std::size_t colon = text.rfind(':');
  // Unbracketed text with more than one colon, such as a bare IPv6 address, has no port part and
  // is kept whole as the host.
  if (colon == std::string_view::npos || text.find(':') != colon) return false;
  host = std::string(text.substr(0, colon));
  port = std::string(text.substr(colon + 1));
  return true;
}

// Items are split on commas, trimmed and lower-cased; empty items are skipped, and items that fail
// to parse are dropped without an error.
std::vector<no_proxy_entry> parse_no_proxy(std::string_view list) {
  std::vector<no_proxy_entry> entries;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string item = lowered(trimmed(list.substr(0, comma)));
    if (!item.empty()) {
      // A "*" anywhere replaces the whole list with one catch-all entry, discarding what was
      // parsed before it.
      if (item == "*") return {no_proxy_entry{.kind = no_proxy_entry::everything}};
      const std::size_t slash = item.find('/');
      if (slash != std::string::npos) {
        // A CIDR range.
        const std::string_view address = std::string_view(item).substr(0, slash);
        auto ip = parse_ip_address(address);
        const bool ipv4_network = address.find(':') == std::string_view::npos;
        const std::string_view bits_text = std::string_view(item).substr(slash + 1);
        int bits = 0;
        bool ok = ip.has_value() && !bits_text.empty() && bits_text.size() <= 3;
        for (char c : bits_text) {
          if (c < '0' || c > '9') ok = false;
          else bits = bits * 10 + (c - '0');
        }
        if (ok && ipv4_network) {
          ok = bits <= 32;
          bits += 96;
        } else if (ok) {
          ok = bits <= 128;
        }
        if (ok) entries.push_back(no_proxy_entry{
              .kind = no_proxy_entry::network, .ip = *ip, .prefix_bits = bits, .ipv4_network = ipv4_network});
      } else {
        std::string host;
        std::string port;
        if (!split_host_port(item, host, port)) {
          host = item;
          port.clear();
        } else if (host.empty()) {
          host.clear();
        }
        if (auto ip = parse_ip_address(host)) {
          entries.push_back(no_proxy_entry{.kind = no_proxy_entry::address, .ip = *ip, .port = port});
        } else if (!host.empty()) {
          // "*.example.com" and ".example.com" both become ".example.com" matching only names
          // below it; "example.com" becomes ".example.com" with match_host set, matching the name
          // itself too.
          if (host.starts_with("*.")) host.erase(0, 1);
          const bool match_host = host.front() != '.';
          if (match_host) host.insert(0, ".");
          entries.push_back(
              no_proxy_entry{.kind = no_proxy_entry::domain, .host = host, .match_host = match_host, .port = port});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return entries;
}

// Compares the leading prefix_bits bits, most significant first, and never matches across address
// families.
bool in_network(const ip_address& ip, const no_proxy_entry& entry) {
  // An IPv4 range holds only IPv4 addresses.
  if (entry.ipv4_network != ip.is_ipv4()) return false;
  for (int bit = 0; bit < entry.prefix_bits; ++bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    const int mask = 0x80 >> (bit % 8);
    if ((ip.bytes[byte] & mask) != (entry.ip.bytes[byte] & mask)) return false;
  }
  return true;
}

// True means use the proxy. localhost and loopback addresses go direct before NO_PROXY is
// consulted; "localhost" is compared as given, before lower-casing.
bool use_proxy(std::string_view no_proxy, std::string_view request_host, const std::string& port) {
  if (request_host == "localhost") return false;
  const std::optional<ip_address> ip = parse_ip_address(request_host);
  if (ip && is_loopback(*ip)) return false;
  const std::string host = lowered(trimmed(request_host));
  for (const no_proxy_entry& entry : parse_no_proxy(no_proxy)) {
    switch (entry.kind) {
      case no_proxy_entry::everything:
        return false;
      case no_proxy_entry::network:
        if (ip && in_network(*ip, entry)) return false;
        break;
      case no_proxy_entry::address:
        if (ip && ip->bytes == entry.ip.bytes && (entry.port.empty() || entry.port == port)) return false;
        break;
      case no_proxy_entry::domain:
        // The suffix check includes the leading dot, so ".example.com" matches "a.example.com" but
        // not "badexample.com"; an entry's port must equal the request's port as text.
        if (host.ends_with(entry.host) || (entry.match_host && host == std::string_view(entry.host).substr(1))) {
          if (entry.port.empty() || entry.port == port) return false;
        }
        break;
    }
  }
  return true;
}

// The proxy value as a URL for the wire, with its port written out.
std::optional<std::string> proxy_url(const std::string& value) {
  // An empty, unparsable, non-http/https/socks5 or host-less value yields no proxy rather than an
  // error.
  if (value.empty()) return std::nullopt;
  std::string text = value;
  auto parsed = parse_url(text);
  if ((!parsed || parsed->scheme.empty() || parsed->host.empty()) && value.find("://") == std::string::npos) {
    text = "http://" + value;
    parsed = parse_url(text);
  }
  if (!parsed) return std::nullopt;
  const std::string& scheme = parsed->scheme;
  if ((scheme != "http" && scheme != "https" && scheme != "socks5") || parsed->host.empty()) return std::nullopt;
  std::string port = parsed->port;
  if (port.empty()) port = scheme == "http" ? "80" : scheme == "https" ? "443" : "1080";
  // The user information as written, still percent-encoded.
  std::string user_info;
  const std::size_t authority = text.find("://") + 3;
  const std::size_t authority_end = std::min(text.find_first_of("/?#", authority), text.size());
  const std::size_t at = text.substr(0, authority_end).rfind('@');
  // The slice runs through the last "@" of the authority, so it sits in front of the host as
  // written, still percent-encoded.
  if (at != std::string::npos && at >= authority) user_info = text.substr(authority, at + 1 - authority);
  const bool literal6 = parsed->host.find(':') != std::string::npos;
  return scheme + "://" + user_info + (literal6 ? "[" + parsed->host + "]" : parsed->host) + ":" + port;
}

}  // namespace

const proxy_environment& process_proxy_environment() {
  // Read on the first call and kept for the process; later changes to the environment are not
  // seen.
  static const proxy_environment environment = [] {
    proxy_environment e;
    e.http_proxy = first_set("HTTP_PROXY", "http_proxy");
    e.https_proxy = first_set("HTTPS_PROXY", "https_proxy");
    e.no_proxy = first_set("NO_PROXY", "no_proxy");
    const auto method = platform::environment_variable("REQUEST_METHOD");
    e.cgi = method && !method->empty();
    return e;
  }();
  return environment;
}

result<std::optional<std::string>> choose_proxy(const proxy_environment& environment, std::string_view scheme,
                                                std::string_view host, std::int64_t port) {
  std::optional<std::string> proxy;
  if (scheme == "https") {
    proxy = proxy_url(environment.https_proxy);
  } else if (scheme == "http") {
    proxy = proxy_url(environment.http_proxy);
    // Under CGI an "http" request with a usable HTTP_PROXY fails rather than connecting directly;
    // "https" requests still use HTTPS_PROXY.
    if (proxy && environment.cgi) return fail("refusing to use HTTP_PROXY value in CGI environment");
  }
  // Any other scheme, or a value proxy_url rejects, means a direct connection.
  if (!proxy) return std::optional<std::string>();
  // Port 0 stands for default_port's value for the scheme, or 0 when it has none; NO_PROXY ports
  // are compared with this number in decimal.
  const std::int64_t effective = port != 0 ? port : default_port(scheme).value_or(0);
  if (!use_proxy(environment.no_proxy, host, std::to_string(effective))) return std::optional<std::string>();
  return proxy;
}

}  // namespace pull
