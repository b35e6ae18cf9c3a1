/*
 * Reads ssh client configuration files and answers lookups of a keyword for a host. parse splits
 * the text into blocks: first an implicit block for every host, then one for each Host line. Each
 * block holds settings and Include entries, and included files are parsed into nested files up to
 * a depth limit. find walks the blocks in order and returns the first matching setting.
 * ssh_client_config asks the user file before the system file; the process-wide instance is loaded
 * once, on first use.
 */
#include "remote/ssh/ssh_config.hpp"

#include <algorithm>
#include <variant>

#include "platform/file_system.hpp"
#include "platform/process.hpp"
#include "platform/profile_directory.hpp"
#include "platform/read_to_end.hpp"
#include "remote/ssh/path_glob.hpp"

namespace pull::ssh {

namespace {

// Includes nested deeper than this make the file fail.
constexpr int max_include_depth = 5;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only ASCII letters are folded.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The pieces of a value split at single blanks, empty ones left out.
std::vector<std::string_view> split_at_blanks(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(' ', start);
    const std::string_view piece = value.substr(start, end == std::string_view::npos ? value.npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// "*" any run, "?" zero or one character, everything else itself.
bool host_glob_match(std::string_view pattern, std::string_view host) {
  // reachable[j]: the pattern so far can match the first j bytes of the host.
  std::vector<char> reachable(host.size() + 1, 0);
  // The empty pattern prefix matches the empty host prefix.
  reachable[0] = 1;
  for (const char p : pattern) {
    std::vector<char> next(host.size() + 1, 0);
    for (std::size_t j = 0; j <= host.size(); ++j) {
      if (!reachable[j]) continue;
      // "*" makes every position from the first reachable one to the end reachable, so the scan
      // can stop there.
      if (p == '*') {
        for (std::size_t k = j; k <= host.size(); ++k) next[k] = 1;
        break;
      }
      // "?" may match nothing, so "h?st" matches both "hst" and "host".
      if (p == '?') {
        next[j] = 1;
        if (j < host.size()) next[j + 1] = 1;
      } else if (j < host.size() && host[j] == p) {
        next[j + 1] = 1;
      }
    }
    reachable = std::move(next);
  }
  return reachable[host.size()] != 0;
}

struct setting {
  std::string keyword;
  std::string value;
};

struct include {
  // The files the include's paths matched, each once, in order.
  std::vector<ssh_config_file> files;
};

using entry = std::variant<setting, include>;

}  // namespace

struct ssh_config_file::block {
  std::string patterns;  // the "Host" value; empty for the implicit first block
  bool applies_to_all = false;
  std::vector<entry> entries;
};

ssh_config_file::ssh_config_file() = default;
ssh_config_file::~ssh_config_file() = default;
ssh_config_file::ssh_config_file(ssh_config_file&&) noexcept = default;
ssh_config_file& ssh_config_file::operator=(ssh_config_file&&) noexcept = default;

bool ssh_host_patterns_match(std::string_view patterns, std::string_view host) {
  bool matched = false;
  for (std::string_view pattern : split_at_blanks(patterns)) {
    // front() is safe, because split_at_blanks leaves out empty pieces.
    const bool negated = pattern.front() == '!';
    if (negated) pattern.remove_prefix(1);
    if (!host_glob_match(pattern, host)) continue;
    // A matching negated pattern rejects the host whatever else matched: "* !gw" never matches
    // "gw".
    if (negated) return false;
    matched = true;
  }
  return matched;
}

result<ssh_config_file> ssh_config_file::parse(std::string_view text, const std::string& profile_directory, int depth) {
  ssh_config_file file;
  // Settings before any Host line go into this first block and apply to every host.
  file.blocks_.push_back(block{.patterns = "", .applies_to_all = true, .entries = {}});
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // "\r" is dropped only from lines that ended in "\n"; a last line without one keeps its "\r".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') continue;
    const std::size_t key_start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != '=') ++i;
    const std::string_view keyword = line.substr(key_start, i - key_start);
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i < line.size() && line[i] == '=') {
      ++i;
      while (i < line.size() && is_blank(line[i])) ++i;
    }
    std::string_view value = line.substr(i);
    // Everything from "#" on is cut from the value, but any blanks before the "#" stay.
    value = value.substr(0, value.find('#'));

    const auto where = [&](std::string_view what) {
      return error("ssh_config: line " + std::to_string(line_number) + ": " + std::string(what));
    };
    // A Match line fails the whole file instead of being skipped.
    if (equal_ignoring_case(keyword, "match")) return fail(where("Match directive parsing is unsupported"));
    if (equal_ignoring_case(keyword, "host")) {
      // The Host value is kept whole; ssh_host_patterns_match splits it when looking up.
      file.blocks_.push_back(block{.patterns = std::string(value), .applies_to_all = false, .entries = {}});
      continue;
    }
    if (equal_ignoring_case(keyword, "include")) {
      // An Include in a file at depth 5 or more fails.
      if (depth + 1 > max_include_depth) return fail(where("max recurse depth exceeded"));
      include inc;
      std::vector<std::string> seen;
      for (const std::string_view piece : split_at_blanks(value)) {
        // A relative Include path is taken under the profile directory's ".ssh".
        const std::string path = platform::is_absolute_path(piece)
                                     ? std::string(piece)
                                     : platform::join_path(platform::join_path(profile_directory, ".ssh"), piece);
        auto matches = glob_paths(path);
        if (!matches) return fail(where("Error parsing Include directive: " + matches.error().message()));
        for (const auto& m : *matches) {
          // A file matched twice within one Include line is read once; seen is reset for each
          // Include.
          if (std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
          seen.push_back(m);
          auto opened = platform::open_file(m, platform::open_read, 0);
          if (!opened) return fail(where(opened.error().message()));
          auto content = platform::read_to_end(*opened);
          if (!content) return fail(where(content.error().message()));
          auto nested = parse(*content, profile_directory, depth + 1);
          // A failure inside an included file is wrapped with that file's path.
          if (!nested) return fail(error::wrap(m, nested.error()));
          inc.files.push_back(std::move(*nested));
        }
      }
      // The include keeps its place among the block's settings, so find consults it in file order.
      file.blocks_.back().entries.emplace_back(std::move(inc));
      continue;
    }
    file.blocks_.back().entries.emplace_back(setting{std::string(keyword), std::string(value)});
  }
  return file;
}

result<std::optional<ssh_config_file>> ssh_config_file::read(const std::string& path,
                                                             const std::string& profile_directory, int depth) {
  auto opened = platform::open_file(path, platform::open_read, 0);
  if (!opened) {
    // A missing file means no configuration, not a failure.
    if (opened.error().is(errors::not_exist)) return std::optional<ssh_config_file>();
    return fail(opened.error());
  }
  TRY_ASSIGN(const std::string content, platform::read_to_end(*opened));
  TRY_ASSIGN(ssh_config_file parsed, parse(content, profile_directory, depth));
  return std::optional<ssh_config_file>(std::move(parsed));
}

std::optional<std::string> ssh_config_file::find(std::string_view host, std::string_view keyword) const {
  for (const block& b : blocks_) {
    if (!b.applies_to_all && !ssh_host_patterns_match(b.patterns, host)) continue;
    for (const entry& e : b.entries) {
      if (const auto* s = std::get_if<setting>(&e)) {
        // The first matching setting wins, even when its value is empty.
        if (equal_ignoring_case(s->keyword, keyword)) return s->value;
        continue;
      }
      for (const ssh_config_file& f : std::get<include>(e).files) {
        auto value = f.find(host, keyword);
        // In an included file, an empty value does not end the search.
        if (value && !value->empty()) return value;
      }
    }
  }
  return std::nullopt;
}

ssh_client_config ssh_client_config::load(const std::string& user_file, const std::string& system_file,
                                          const std::string& profile_directory) {
  ssh_client_config config;
  // The user file is read first, then the system file.
  for (const auto& [path, into] : {std::pair{&user_file, &config.user_}, std::pair{&system_file, &config.system_}}) {
    auto parsed = ssh_config_file::read(*path, profile_directory);
    if (!parsed) {
      // A read or parse failure in either file discards both, and lookup then answers nothing at
      // all, not even the default port.
      config.failed_ = true;
      config.user_.reset();
      config.system_.reset();
      return config;
    }
    if (*parsed) *into = std::make_shared<const ssh_config_file>(std::move(**parsed));
  }
  return config;
}

std::optional<std::string> ssh_client_config::lookup(std::string_view host, std::string_view keyword) const {
  if (failed_) return std::nullopt;
  const bool is_port = equal_ignoring_case(keyword, "port");
  // The user file's answer takes precedence over the system file's.
  for (const auto* file : {user_.get(), system_.get()}) {
    if (file == nullptr) continue;
    auto value = file->find(host, keyword);
    // An empty value counts as none, and so does a "Port" that is not all
    // decimal digits ("2222 # c" keeps its blank): the search goes on in the
    // next file.
    if (!value || value->empty()) continue;
    if (is_port && !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    return value;
  }
  // Port falls back to "22" when neither file gives an all-digit value.
  if (is_port) return std::string("22");
  return std::nullopt;
}

const ssh_client_config& process_ssh_client_config() {
  // The static local is initialised once, on first call, even when several threads call at once.
  static const ssh_client_config config = [] {
    std::string profile = platform::account_profile_directory().value_or("");
    // HOME is used only when the profile directory is unknown or empty.
    if (profile.empty()) profile = platform::environment_variable("HOME").value_or("");
    const std::string user_file = platform::join_path(platform::join_path(profile, ".ssh"), "config");
    const std::string sep(1, platform::path_separator);
    // The system file is /etc/ssh/ssh_config, built with the platform's separator.
    const std::string system_file = sep + "etc" + sep + "ssh" + sep + "ssh_config";
    return ssh_client_config::load(user_file, system_file, profile);
  }();
  return config;
}

std::optional<std::string> ssh_config_lookup(std::string_view host, std::string_view keyword) {
  return process_ssh_client_config().lookup(host, keyword);
}

}  // namespace pull::ssh
