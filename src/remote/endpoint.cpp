#include "remote/endpoint.hpp"

#include <algorithm>
#include <charconv>

#include "base/format.hpp"
#include "remote/transport_errors.hpp"
#include "remote/url.hpp"

namespace pull {

namespace {

// The two forms are matched by hand rather than by a regular-expression
// engine: the library's backtracking matcher recurses once per character and
// overflows the stack on a long address.

// "^[^:]+://": a scheme of at least one character before the first ":".
bool has_scheme(std::string_view text) {
  const auto colon = text.find(':');
  return colon != std::string_view::npos && colon > 0 && text.substr(colon).starts_with("://");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "[^\\][^\n]*\/[^\\][^\n]*$": a first character that is no backslash,
// then a "/" after it followed by a character that is no backslash, with no
// line feed between the first character and that "/" nor after the character
// that follows it.
bool is_scp_like_path(std::string_view path) {
  if (path.size() < 3 || path[0] == '\\') return false;
  const std::size_t first_line_feed = std::min(path.find('\n', 1), path.size());
  const std::size_t last_line_feed = path.rfind('\n');
  for (std::size_t slash = 1; slash + 1 < path.size() && slash <= first_line_feed; ++slash) {
    if (path[slash] != '/' || path[slash + 1] == '\\') continue;
    if (last_line_feed == std::string_view::npos || last_line_feed < slash + 2) return true;
  }
  return false;
}

struct scp_like_parts {
  std::string_view user, host;
  std::optional<std::string_view> port;
  std::string_view path;
};

// "([^:\s]+):(?:([0-9]{1,5})(?:\/|:))?(path)" from `text`, the port group
// tried first as a backtracking matcher would.
std::optional<scp_like_parts> scp_like_after_user(std::string_view user, std::string_view text) {
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  if (std::ranges::any_of(host, is_space)) return std::nullopt;
  const std::string_view rest = text.substr(colon + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && is_digit(rest[digits])) ++digits;
  if (digits >= 1 && digits <= 5 && digits < rest.size() && (rest[digits] == '/' || rest[digits] == ':') &&
      is_scp_like_path(rest.substr(digits + 1))) {
    return scp_like_parts{user, host, rest.substr(0, digits), rest.substr(digits + 1)};
  }
  if (is_scp_like_path(rest)) return scp_like_parts{user, host, std::nullopt, rest};
  return std::nullopt;
}

// "^(?:([^@]+)@)?" and the rest: with the user group first, then without.
std::optional<scp_like_parts> scp_like_match(std::string_view text) {
  const auto at = text.find('@');
  if (at != std::string_view::npos && at > 0) {
    if (auto parts = scp_like_after_user(text.substr(0, at), text.substr(at + 1))) return parts;
  }
  return scp_like_after_user({}, text);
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
  if (!parsed) return fail(url_parse_failure(text, std::move(parsed).error()));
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
  const auto match = scp_like_match(text);
  if (!match) return std::nullopt;
  return endpoint{.protocol = "ssh",
                  .user = std::string(match->user),
                  .host = std::string(match->host),
                  .port = match->port ? port_number(*match->port) : 22,
                  .path = std::string(match->path)};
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
  if (has_scheme(text)) return url_endpoint(text);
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

error url_parse_failure(std::string_view text, error reason) {
  return error::wrap(format("parse %q", {masked_url(text.substr(0, text.find('#')))}), std::move(reason));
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

namespace {

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

status check_endpoint(const endpoint& e) {
  if (e.host.starts_with('-') || has_control_character(e.host)) {
    return fail(format("strange hostname %q blocked", {e.host}));
  }
  if (e.path.starts_with('-') || has_control_character(e.path)) {
    return fail(format("strange pathname %q blocked", {e.path}));
  }
  return {};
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
