#include "remote/url.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/hex.hpp"

namespace pull {

namespace {

// The part of a URL that a text is decoded for: a host, and the zone of an IP
// literal, limit the characters they may hold.
enum class component { other, host, zone };

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// ASCII characters that a host holds as they stand.
bool is_host_character(char c) {
  return is_letter(c) || is_digit(c) || std::string_view("-._~!$&'()*+,;=:[]<>\"").contains(c);
}

bool is_userinfo_character(char c) {
  return is_letter(c) || is_digit(c) || std::string_view("-._~!$&'()*+,;=:%@").contains(c);
}

error invalid_escape(std::string_view escape) { return error("invalid URL escape " + quote(escape)); }

// The byte of the "%XX" escape at the start of the text, when the component
// may hold it.
result<char> escaped_byte(std::string_view text, component part) {
  const std::string_view escape = text.substr(0, 3);
  if (escape.size() < 3 || hex_digit_value(escape[1]) < 0 || hex_digit_value(escape[2]) < 0) {
    return fail(invalid_escape(escape));
  }
  const char byte = static_cast<char>(hex_digit_value(escape[1]) * 16 + hex_digit_value(escape[2]));
  if (escape == "%25") return byte;
  // A host escapes only bytes beyond ASCII; a zone only what a host may hold, and blanks.
  if (part == component::host && is_ascii(byte)) return fail(invalid_escape(escape));
  if (part == component::zone && byte != ' ' && !(is_ascii(byte) && is_host_character(byte))) {
    return fail(invalid_escape(escape));
  }
  return byte;
}

result<std::string> decode(std::string_view text, component part) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%') {
      TRY_ASSIGN(const char byte, escaped_byte(text.substr(i), part));
      out.push_back(byte);
      i += 3;
      continue;
    }
    if (part != component::other && is_ascii(text[i]) && !is_host_character(text[i])) {
      return fail("invalid character " + quote(text.substr(i, 1)) + " in host name");
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct scheme_split {
  std::string scheme;  // lower case, possibly empty
  std::string_view rest;
};

// A scheme is a letter followed by letters, digits, "+", "-" and ".", ended by
// ":". Text that does not begin so names no scheme.
result<scheme_split> split_scheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_letter(c)) continue;
    if ((is_digit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c != ':') break;
    if (i == 0) return fail("missing protocol scheme");
    return scheme_split{lower_case(text.substr(0, i)), text.substr(i + 1)};
  }
  return scheme_split{"", text};
}

// An empty text, or ":" followed by digits only.
status check_port(std::string_view colon_port) {
  if (colon_port.empty()) return {};
  if (colon_port[0] == ':' && std::all_of(colon_port.begin() + 1, colon_port.end(), is_digit)) return {};
  return fail("invalid port " + quote(colon_port) + " after host");
}

std::string port_digits(std::string_view colon_port) {
  return colon_port.empty() ? std::string() : std::string(colon_port.substr(1));
}

// "[" address ["%25" zone] "]" [":" port]
status parse_ip_literal_host(std::string_view text, url& out) {
  const auto close = text.rfind(']');
  if (close == std::string_view::npos) return fail("missing ']' in host");
  const std::string_view colon_port = text.substr(close + 1);
  TRY(check_port(colon_port));
  const std::string_view literal = text.substr(1, close - 1);
  const auto zone = literal.find("%25");
  TRY_ASSIGN(out.host, decode(literal.substr(0, zone), component::host));
  if (zone != std::string_view::npos) {
    TRY_ASSIGN(const std::string zone_text, decode(literal.substr(zone), component::zone));
    out.host += zone_text;
  }
  out.port = port_digits(colon_port);
  return {};
}

// host [":" port], the port taken after the last ":".
status parse_host(std::string_view text, url& out) {
  if (text.starts_with('[')) return parse_ip_literal_host(text, out);
  const auto colon = std::min(text.rfind(':'), text.size());
  const std::string_view colon_port = text.substr(colon);
  TRY(check_port(colon_port));
  TRY_ASSIGN(out.host, decode(text.substr(0, colon), component::host));
  out.port = port_digits(colon_port);
  return {};
}

// user [":" password]
status parse_userinfo(std::string_view text, url& out) {
  if (!std::all_of(text.begin(), text.end(), is_userinfo_character)) return fail("net/url: invalid userinfo");
  const auto colon = text.find(':');
  TRY_ASSIGN(out.user, decode(text.substr(0, colon), component::other));
  if (colon != std::string_view::npos) {
    TRY_ASSIGN(out.password, decode(text.substr(colon + 1), component::other));
  }
  return {};
}

// [userinfo "@"] host [":" port], the user information ending at the last "@".
status parse_authority(std::string_view text, url& out) {
  const auto at = text.rfind('@');
  if (at == std::string_view::npos) return parse_host(text, out);
  TRY(parse_host(text.substr(at + 1), out));
  return parse_userinfo(text.substr(0, at), out);
}

// Without a scheme, a relative path's first segment cannot hold a ":", which
// would read as one.
status check_first_segment(const url& parsed, std::string_view rest) {
  if (!parsed.scheme.empty() || rest.starts_with('/')) return {};
  if (rest.substr(0, rest.find('/')).contains(':')) return fail("first path segment in URL cannot contain colon");
  return {};
}

// An authority follows "//", but for a text without a scheme beginning "///".
bool has_authority(const url& parsed, std::string_view rest) {
  return rest.starts_with("//") && (!parsed.scheme.empty() || !rest.starts_with("///"));
}

}  // namespace

result<url> parse_url(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), is_control)) return fail("net/url: invalid control character in URL");
  const auto hash = text.find('#');
  url out;
  TRY_ASSIGN(const scheme_split split, split_scheme(text.substr(0, hash)));
  out.scheme = split.scheme;
  std::string_view rest = split.rest;
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    out.raw_query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  TRY(check_first_segment(out, rest));
  if (has_authority(out, rest)) {
    rest.remove_prefix(2);
    const auto slash = std::min(rest.find('/'), rest.size());
    TRY(parse_authority(rest.substr(0, slash), out));
    rest.remove_prefix(slash);
  }
  TRY_ASSIGN(out.path, decode(rest, component::other));
  if (hash != std::string_view::npos) {
    TRY_ASSIGN(out.fragment, decode(text.substr(hash + 1), component::other));
  }
  return out;
}

}  // namespace pull
