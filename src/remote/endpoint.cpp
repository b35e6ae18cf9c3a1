#include "remote/endpoint.hpp"

#include <algorithm>
#include <charconv>

// GCC 12 reports a false "may be used uninitialized" inside the standard
// library's regular-expression compiler when it is inlined at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "base/format.hpp"
#include "remote/transport_errors.hpp"
#include "remote/url.hpp"

namespace pull {

namespace {

using view_match = std::match_results<std::string_view::const_iterator>;

const std::regex& scheme_pattern() {
  static const std::regex pattern("^[^:]+://");
  return pattern;
}

// Groups: user, host, port, path. "\s" is written out as the blank, tab, line
// feed, form feed and carriage return, and "." as anything but a line feed.
const std::regex& scp_like_pattern() {
  static const std::regex pattern(
      R"(^(?:([^@]+)@)?([^:\t\n\f\r ]+):(?:([0-9]{1,5})(?:\/|:))?([^\\][^\n]*\/[^\\][^\n]*)$)");
  return pattern;
}

bool search(std::string_view text, view_match& match, const std::regex& pattern) {
  return std::regex_search(text.begin(), text.end(), match, pattern);
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Decimal digits as a number; 0 for none, or for a number beyond the type.
std::int64_t port_number(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

std::string endpoint_path(const url& parsed) {
  std::string path = parsed.path;
  if (!parsed.raw_query.empty()) path += "?" + parsed.raw_query;
  if (!parsed.fragment.empty()) path += "#" + parsed.fragment;
  return path;
}

result<endpoint> url_endpoint(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) {
    const std::string shown = masked_url(text.substr(0, text.find('#')));
    return fail(error::wrap(format("parse %q", {shown}), std::move(parsed).error()));
  }
  if (parsed->scheme.empty()) {
    return fail(permanent_client_error(error(format("invalid endpoint: %s", {masked_url(text)}))));
  }
  return endpoint{.protocol = parsed->scheme,
                  .user = parsed->user,
                  .password = parsed->password,
                  .host = parsed->host,
                  .port = port_number(parsed->port),
                  .path = endpoint_path(*parsed)};
}

std::optional<endpoint> scp_like_endpoint(std::string_view text) {
  view_match match;
  if (!search(text, match, scp_like_pattern())) return std::nullopt;
  return endpoint{.protocol = "ssh",
                  .user = match[1].str(),
                  .host = match[2].str(),
                  .port = match[3].matched ? port_number(match[3].str()) : 22,
                  .path = match[4].str()};
}

bool is_kept_unencoded(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~$&+:=@").contains(c);
}

std::string percent_encoded(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (is_kept_unencoded(c)) {
      out.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += {'%', digits[byte >> 4], digits[byte & 0xF]};
  }
  return out;
}

std::string user_info_text(const endpoint& e) {
  if (e.user.empty() && e.password.empty()) return "";
  std::string out = percent_encoded(e.user);
  if (!e.password.empty()) out += ":" + percent_encoded(e.password);
  return out + "@";
}

// An IPv6 literal gets its brackets back, so that the text is a URL again.
std::string host_text(const std::string& host) {
  return host.contains(':') ? "[" + host + "]" : host;
}

bool shows_port(const endpoint& e) {
  if (e.port == 0) return false;
  const auto standard = default_port(e.protocol);
  return !standard || *standard != e.port;
}

}  // namespace

result<endpoint> parse_endpoint(std::string_view text) {
  view_match match;
  if (search(text, match, scheme_pattern())) return url_endpoint(text);
  if (auto scp_like = scp_like_endpoint(text)) return *std::move(scp_like);
  return endpoint{.protocol = "file", .path = std::string(text)};
}

std::string endpoint_text(const endpoint& e) {
  std::string out;
  if (!e.protocol.empty()) out += e.protocol + ":";
  if (!e.protocol.empty() || !e.host.empty() || !e.user.empty() || !e.password.empty()) {
    out += "//" + user_info_text(e) + host_text(e.host);
    if (shows_port(e)) out += ":" + std::to_string(e.port);
  }
  if (!e.path.empty() && !e.path.starts_with('/') && !e.host.empty()) out += "/";
  return out + e.path;
}

std::string masked_url(std::string_view text) {
  const auto slashes = text.find("//");
  if (slashes == std::string_view::npos) return std::string(text);
  const std::size_t start = slashes + 2;
  // For a URL, the user information ends with the authority.
  const std::size_t end = parse_url(text) ? std::min(text.find_first_of("/?#", start), text.size()) : text.size();
  const auto at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const auto colon = text.substr(start, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start + colon + 1)) + "***" + std::string(text.substr(start + at));
}

std::optional<std::int64_t> default_port(std::string_view protocol) {
  const std::string name = lower_case(protocol);
  if (name == "http") return 80;
  if (name == "https") return 443;
  if (name == "git") return 9418;
  if (name == "ssh") return 22;
  return std::nullopt;
}

}  // namespace pull
