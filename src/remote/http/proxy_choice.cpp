#include "remote/http/proxy_choice.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/process.hpp"
#include "remote/endpoint.hpp"
#include "remote/url.hpp"

namespace pull {

namespace {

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

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// An IP address as 16 bytes; IPv4 addresses in their IPv6-mapped form.
struct ip_address {
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;
};

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      if (++digits > 3) return std::nullopt;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  int gap = -1;  // where "::" stands, in bytes
  std::size_t at = 0;
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
    if (text.empty()) return out;
  }
  while (at < 16) {
    // An IPv4 tail fills the last four bytes.
    if (at <= 12 && text.find('.') != std::string_view::npos && text.find(':') == std::string_view::npos) {
      auto v4 = parse_ipv4(text);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), out.begin() + static_cast<std::ptrdiff_t>(at));
      at += 4;
      text = {};
      break;
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && hex_value(text[digits]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(text[digits]));
      if (++digits > 4) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value & 0xff);
    at += 2;
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
    if (!text.empty() && text.front() == ':') {
      if (gap >= 0) return std::nullopt;
      gap = static_cast<int>(at);
      text.remove_prefix(1);
      if (text.empty()) break;
    } else if (text.empty()) {
      return std::nullopt;
    }
  }
  if (!text.empty()) return std::nullopt;
  if (at < 16) {
    if (gap < 0) return std::nullopt;
    const std::size_t move = at - static_cast<std::size_t>(gap);
    std::array<std::uint8_t, 16> shifted{};
    std::copy(out.begin(), out.begin() + gap, shifted.begin());
    std::copy(out.begin() + gap, out.begin() + static_cast<std::ptrdiff_t>(at), shifted.end() - static_cast<std::ptrdiff_t>(move));
    out = shifted;
  } else if (gap >= 0) {
    return std::nullopt;
  }
  return out;
}

std::optional<ip_address> parse_ip(std::string_view text) {
  ip_address ip;
  if (auto v4 = parse_ipv4(text)) {
    ip.bytes[10] = 0xff;
    ip.bytes[11] = 0xff;
    std::copy(v4->begin(), v4->end(), ip.bytes.begin() + 12);
    ip.v4 = true;
    return ip;
  }
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  auto v6 = parse_ipv6(text);
  if (!v6) return std::nullopt;
  ip.bytes = *v6;
  return ip;
}

bool is_v4_mapped(const ip_address& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip.bytes[static_cast<std::size_t>(i)] != 0) return false;
  }
  return ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
}

bool is_loopback(const ip_address& ip) {
  if (is_v4_mapped(ip)) return ip.bytes[12] == 127;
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
  std::string host{};   // for a domain: "." and the name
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
  if (colon == std::string_view::npos || text.find(':') != colon) return false;
  host = std::string(text.substr(0, colon));
  port = std::string(text.substr(colon + 1));
  return true;
}

std::vector<no_proxy_entry> parse_no_proxy(std::string_view list) {
  std::vector<no_proxy_entry> entries;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string item = lowered(trimmed(list.substr(0, comma)));
    if (!item.empty()) {
      if (item == "*") return {no_proxy_entry{.kind = no_proxy_entry::everything}};
      const std::size_t slash = item.find('/');
      if (slash != std::string::npos) {
        // A CIDR range.
        auto ip = parse_ip(std::string_view(item).substr(0, slash));
        const std::string_view bits_text = std::string_view(item).substr(slash + 1);
        int bits = 0;
        bool ok = ip.has_value() && !bits_text.empty() && bits_text.size() <= 3;
        for (char c : bits_text) {
          if (c < '0' || c > '9') ok = false;
          else bits = bits * 10 + (c - '0');
        }
        if (ok && ip->v4) {
          ok = bits <= 32;
          bits += 96;
        } else if (ok) {
          ok = bits <= 128;
        }
        if (ok) entries.push_back(no_proxy_entry{.kind = no_proxy_entry::network, .ip = *ip, .prefix_bits = bits});
      } else {
        std::string host;
        std::string port;
        if (!split_host_port(item, host, port)) {
          host = item;
          port.clear();
        } else if (host.empty()) {
          host.clear();
        }
        if (auto ip = parse_ip(host)) {
          entries.push_back(no_proxy_entry{.kind = no_proxy_entry::address, .ip = *ip, .port = port});
        } else if (!host.empty()) {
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

bool in_network(const ip_address& ip, const no_proxy_entry& entry) {
  // An IPv4 range holds only IPv4 addresses.
  if (entry.ip.v4 != is_v4_mapped(ip)) return false;
  for (int bit = 0; bit < entry.prefix_bits; ++bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    const int mask = 0x80 >> (bit % 8);
    if ((ip.bytes[byte] & mask) != (entry.ip.bytes[byte] & mask)) return false;
  }
  return true;
}

bool use_proxy(std::string_view no_proxy, std::string_view request_host, const std::string& port) {
  if (request_host == "localhost") return false;
  const std::optional<ip_address> ip = parse_ip(request_host);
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
  if (at != std::string::npos && at >= authority) user_info = text.substr(authority, at + 1 - authority);
  const bool literal6 = parsed->host.find(':') != std::string::npos;
  return scheme + "://" + user_info + (literal6 ? "[" + parsed->host + "]" : parsed->host) + ":" + port;
}

}  // namespace

const proxy_environment& process_proxy_environment() {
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
    if (proxy && environment.cgi) return fail("refusing to use HTTP_PROXY value in CGI environment");
  }
  if (!proxy) return std::optional<std::string>();
  const std::int64_t effective = port != 0 ? port : default_port(scheme).value_or(0);
  if (!use_proxy(environment.no_proxy, host, std::to_string(effective))) return std::optional<std::string>();
  return proxy;
}

}  // namespace pull
