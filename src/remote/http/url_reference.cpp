/*
 * Resolves a URL reference against a base address in three steps. The reference is first checked
 * with the URL parser, then both strings are split into scheme, authority, path, query and
 * fragment. The target's components are then picked according to which parts the reference has,
 * and dot segments are removed before they are composed back into text.
 */
#include "remote/http/url_reference.hpp"

#include <optional>
#include <vector>

#include "remote/url.hpp"

namespace pull {

namespace {

// Optional parts tell absent from empty, so "x?" keeps an empty query and "x" has none.
struct parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool is_scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// The five components of RFC 3986 appendix B, as written.
parts split(std::string_view text) {
  parts out;
  // The fragment is cut first and the query second, so a '?' inside the fragment stays part of it.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    out.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    out.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  const auto colon = text.find(':');
  // With no '/' present find gives npos, so any colon counts; "a/b:c" has no scheme, and a leading
  // colon never makes one.
  if (colon != std::string_view::npos && colon > 0 && colon < text.find('/')) {
    bool ok = true;
    for (std::size_t i = 0; i < colon; ++i) ok = ok && is_scheme_char(text[i], i == 0);
    if (ok) {
      out.scheme = std::string(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    }
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    // The authority runs to the next '/', query and fragment being gone already.
    const auto slash = std::min(text.find('/'), text.size());
    out.authority = std::string(text.substr(0, slash));
    text.remove_prefix(slash);
  }
  out.path = std::string(text);
  return out;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  // Example: "/a/b/../c/." keeps "a", drops "b" at "..", keeps "c", and the closing "." leaves a
  // trailing slash, giving "/a/c/".
  std::vector<std::string_view> segments;
  const bool absolute = input.starts_with("/");
  bool trailing = false;
  std::size_t at = absolute ? 1 : 0;
  while (at <= input.size()) {
    const std::size_t slash = std::min(input.find('/', at), input.size());
    const std::string_view segment = input.substr(at, slash - at);
    const bool last = slash == input.size();
    trailing = false;
    if (segment == ".") {
      trailing = true;
    } else if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so "/../x" becomes "/x".
      if (!segments.empty()) segments.pop_back();
      trailing = true;
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    at = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  // The slash is added only when the last segment was a dot segment; an output that is still empty
  // stays empty instead of becoming "/".
  if (trailing && !out.empty() && !out.ends_with("/")) out += '/';
  return out;
}

std::string merge(const parts& base, std::string_view reference_path) {
  if (base.authority && base.path.empty()) return "/" + std::string(reference_path);
  const auto slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(reference_path);
  return base.path.substr(0, slash + 1) + std::string(reference_path);
}

std::string compose(const parts& p) {
  std::string out;
  if (p.scheme) out += *p.scheme + ":";
  if (p.authority) out += "//" + *p.authority;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  if (p.fragment) out += "#" + *p.fragment;
  return out;
}

}  // namespace

result<std::string> resolve_reference(std::string_view base_text, std::string_view reference_text) {
  TRY(parse_url(reference_text));
  const parts base = split(base_text);
  const parts reference = split(reference_text);
  parts target;
  if (reference.scheme) {
    target = reference;
    target.path = remove_dot_segments(reference.path);
  } else {
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = remove_dot_segments(reference.path);
      target.query = reference.query;
    } else {
      // An empty reference path keeps the base's path, and the base's query unless the reference
      // brings its own.
      if (reference.path.empty()) {
        target.path = base.path;
        target.query = reference.query ? reference.query : base.query;
      } else {
        target.path = reference.path.starts_with("/") ? remove_dot_segments(reference.path)
                                                      : remove_dot_segments(merge(base, reference.path));
        target.query = reference.query;
      }
      target.authority = base.authority;
    }
    target.scheme = base.scheme;
  }
  // The fragment comes from the reference only; a fragment of the base is never carried over.
  target.fragment = reference.fragment;
  return compose(target);
}

}  // namespace pull
