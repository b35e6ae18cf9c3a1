#include "pull/submodule_url.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/format.hpp"
#include "remote/endpoint.hpp"
#include "remote/url.hpp"
#include "repository/repository_config.hpp"

namespace pull {

namespace {

// The parts of a URL, each with the characters it holds unescaped beyond
// letters, digits and "-._~".
constexpr std::string_view path_characters = "$&+,/:;=@";
constexpr std::string_view userinfo_characters = "$&+,;=";
constexpr std::string_view host_characters = "!$&'()*+,;=:[]<>\"";
constexpr std::string_view fragment_characters = "$&+,/:;=?@!()*";

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string escaped(std::string_view text, std::string_view kept) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (is_unreserved(c) || kept.contains(c)) {
      out.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
  }
  return out;
}

// "." elements dropped, each ".." removing the element before it (at the
// root, nothing); "." for a path left empty.
std::string clean_url_path(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i <= path.size();) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      kept.push_back(element);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(element);
    }
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) out.append(k == 0 ? "" : "/").append(kept[k]);
  return out.empty() ? "." : out;
}

// The two paths joined with "/" and cleaned; empty ones left out.
std::string join_url_paths(std::string_view base, std::string_view relative) {
  if (base.empty() && relative.empty()) return {};
  if (base.empty()) return clean_url_path(relative);
  if (relative.empty()) return clean_url_path(base);
  return clean_url_path(std::string(base) + "/" + std::string(relative));
}

result<url> parse_module_url(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return fail(error::wrap(format("parse %q", {masked_url(text)}), std::move(parsed).error()));
  return parsed;
}

// The first URL of "origin", else of the first remote that has one.
result<std::optional<std::string>> base_url(const rooted_file_space& superproject_files) {
  TRY_ASSIGN(const std::vector<remote_config> remotes, list_remotes(superproject_files));
  const auto has_url = [](const remote_config& r) { return !r.urls.empty(); };
  const auto origin =
      std::ranges::find_if(remotes, [&](const remote_config& r) { return r.name == "origin" && has_url(r); });
  if (origin != remotes.end()) return origin->urls.front();
  const auto other = std::ranges::find_if(remotes, has_url);
  if (other != remotes.end()) return other->urls.front();
  return std::optional<std::string>();
}

// A URL's standard text form: the scheme, "//" and the authority where it has
// one, the path, "?" and the raw query, "#" and the fragment, each part
// escaped as it requires.
std::string url_text(const url& u) {
  std::string out;
  if (!u.scheme.empty()) out.append(u.scheme).push_back(':');
  const bool has_user = !u.user.empty() || !u.password.empty();
  if (!u.scheme.empty() || !u.host.empty() || has_user) {
    if (!u.host.empty() || !u.path.empty() || has_user) out.append("//");
    if (has_user) {
      out.append(escaped(u.user, userinfo_characters));
      if (!u.password.empty()) out.append(":").append(escaped(u.password, userinfo_characters));
      out.push_back('@');
    }
    const std::string host = escaped(u.host, host_characters);
    out.append(u.host.contains(':') ? "[" + host + "]" : host);
    if (!u.port.empty()) out.append(":").append(u.port);
  }
  const std::string path = escaped(u.path, path_characters);
  if (!path.empty() && !path.starts_with('/') && !u.host.empty()) out.push_back('/');
  // A first segment with ":" must not read as a scheme.
  if (out.empty() && path.substr(0, path.find('/')).contains(':')) out.append("./");
  out.append(path);
  if (!u.raw_query.empty()) out.append("?").append(u.raw_query);
  if (!u.fragment.empty()) out.append("#").append(escaped(u.fragment, fragment_characters));
  return out;
}

}  // namespace

result<std::string> module_url(std::string_view text, const rooted_file_space& superproject_files) {
  TRY_ASSIGN(const url module, parse_module_url(text));
  if (module.path.starts_with('/')) return std::string(text);
  TRY_ASSIGN(const std::optional<std::string> base_text, base_url(superproject_files));
  url joined = module;
  if (base_text) {
    TRY_ASSIGN(joined, parse_module_url(*base_text));
  }
  joined.path = join_url_paths(base_text ? joined.path : std::string(), module.path);
  return url_text(joined);
}

}  // namespace pull
