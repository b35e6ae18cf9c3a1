/*
 * Parses OpenSSH known-hosts text into a database of host entries and revoked keys, and checks a
 * server's host key against it. The files come from SSH_KNOWN_HOSTS or the home directory and are
 * read in order, line by line. add_line turns each line into an entry holding either plain host
 * patterns or a salted hash. A certificate must be signed by a matching @cert-authority key and be
 * valid now. A plain key must equal the first entry of its type that matches the dialled host and
 * port.
 */
#include "remote/ssh/known_hosts.hpp"

#include <chrono>
#include <map>
#include <vector>

#include "base/base64.hpp"
#include "base/format.hpp"
#include "base/hmac_sha1.hpp"
#include "base/quoted_list.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"
#include "platform/read_to_end.hpp"
#include "remote/ssh/home_directory.hpp"
#include "remote/ssh/public_key.hpp"
#include "remote/ssh/split_host_port.hpp"

namespace pull::ssh {

namespace {

// A line with its line feed must fit in this many bytes.
constexpr std::size_t max_line = 65536;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The field up to the first blank or tab, and what follows it trimmed.
std::pair<std::string_view, std::string_view> next_field(std::string_view line) {
  // Only a blank or a tab separates fields. The remainder is trimmed, so a run of separators
  // counts as one.
  const std::size_t i = line.find_first_of(" \t");
  if (i == std::string_view::npos) return {line, {}};
  return {line.substr(0, i), trim(line.substr(i))};
}

// Splits at every '|'. "|1|salt|hash" gives an empty first part, then "1", the salt and the hash,
// so exactly four parts are required.
result<hashed_known_host> parse_hashed_host(std::string_view field) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = field.find('|', start);
    parts.push_back(field.substr(start, bar == std::string_view::npos ? field.npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (parts.size() != 4) return fail(format("knownhosts: got %d components, want 3", {parts.size()}));
  hashed_known_host h;
  TRY_ASSIGN(h.salt, decode_base64(parts[2]));
  TRY_ASSIGN(h.hash, decode_base64(parts[3]));
  // The hash type is checked after both base64 fields decode, so bad base64 is reported first.
  if (parts[1] != "1") return fail(format("knownhosts: got hash type %s, must be '1'", {parts[1]}));
  return h;
}

// Items are separated by commas, and empty items, such as the middle one in "a,,b", are skipped.
result<std::vector<known_host_pattern>> parse_host_patterns(std::string_view field) {
  std::vector<known_host_pattern> patterns;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = field.find(',', start);
    std::string_view p = field.substr(start, comma == std::string_view::npos ? field.npos : comma - start);
    start = comma + 1;
    if (!p.empty()) {
      known_host_pattern pattern;
      if (p.front() == '!') {
        pattern.negated = true;
        p.remove_prefix(1);
      }
      // A lone "!" names no host and fails the line.
      if (p.empty()) return fail("knownhosts: negation without following hostname");
      auto split = split_host_port(p);
      // When the split fails, a pattern not opening with '[' is a bare host on port 22, but a
      // bracketed one fails the line. For example, "[h]:2200" gives host h and port 2200.
      if (split) {
        pattern.host = std::move(split->first);
        pattern.port = std::move(split->second);
      } else if (p.front() == '[') {
        return fail(split.error());
      } else {
        pattern.host = std::string(p);
        pattern.port = "22";
      }
      patterns.push_back(std::move(pattern));
    }
    if (comma == std::string_view::npos) break;
  }
  return patterns;
}

// Adds one trimmed, non-comment line.
status add_line(known_hosts_database& database, std::string_view line, const std::string& file, int number) {
  bool cert_authority = false;
  bool revoked = false;
  // A leading @cert-authority or @revoked marker is removed before the host field is read. Any
  // other first field is the host field.
  if (auto [first, rest] = next_field(line); first == "@cert-authority" || first == "@revoked") {
    cert_authority = first == "@cert-authority";
    revoked = first == "@revoked";
    line = rest;
  }
  auto [host_field, after_host] = next_field(line);
  if (after_host.empty()) return fail("knownhosts: missing host pattern");
  auto [key_type_field, after_type] = next_field(after_host);
  (void)key_type_field;  // the key blob names its own type
  if (after_type.empty()) return fail("knownhosts: missing key type pattern");
  // Only the key field is used, so any comment after it is ignored.
  const std::string_view key_field = next_field(after_type).first;
  TRY_ASSIGN(const std::string blob, decode_base64(key_field));
  TRY_ASSIGN(const public_key key, parse_public_key(blob));
  // A revoked key is recorded by its wire form alone, and its host field is never parsed.
  if (revoked) {
    database.revoked.insert(key.blob);
    return {};
  }
  known_host_entry entry{.cert_authority = cert_authority,
                         .hosts = {},
                         .key_type = key.type,
                         .key = key.blob,
                         .file = file,
                         .line = number};
  // host_field cannot be empty here, since the line is trimmed and has more fields. A leading '|'
  // marks a hashed host.
  if (host_field.front() == '|') {
    TRY_ASSIGN(entry.hosts, parse_hashed_host(host_field));
  } else {
    TRY_ASSIGN(entry.hosts, parse_host_patterns(host_field));
  }
  database.entries.push_back(std::move(entry));
  return {};
}

// "*" any run, "?" one character, every other byte itself; a "*" reached
// with no character left does not match. Worked out row by row from the
// pattern's end, so that the time is the pattern's length times the text's
// whatever the stars (trying every split by recursion takes exponential time).
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Keeps two rows over the text's positions and moves one pattern character at a time from the
  // end. For example, "a*" matches "ab", because the star's row is set at positions 0 and 1. It
  // fails on "a", because the star gets no character.
  const std::size_t n = text.size();
  // next[j]: whether the rest of the pattern after the current place matches text[j:].
  std::vector<char> next(n + 1, 0);
  next[n] = 1;  // the empty pattern matches only the empty text
  std::vector<char> row(n + 1, 0);
  for (std::size_t i = pattern.size(); i-- > 0;) {
    row[n] = 0;  // no character left: no match
    // A star that is not last sets row[j] when next[k] holds for some k from j to n-1, gathered in
    // one backward pass. A last star matches every nonempty remainder.
    if (pattern[i] == '*') {
      const bool last = i + 1 == pattern.size();
      // A star takes text[j:k] for some k below n and leaves text[k:].
      char any = 0;
      for (std::size_t j = n; j-- > 0;) {
        any = static_cast<char>(any | next[j]);
        row[j] = static_cast<char>(last || any);
      }
    } else {
      // A literal or '?' consumes text[j] and needs the rest of the pattern to match text[j+1:].
      for (std::size_t j = 0; j < n; ++j) {
        row[j] = static_cast<char>((pattern[i] == '?' || pattern[i] == text[j]) && next[j + 1]);
      }
    }
    // After the swap, this row serves as next for the pattern character before it.
    std::swap(row, next);
  }
  return next[0] != 0;
}

bool entry_matches(const known_host_entry& entry, std::string_view host, std::string_view port) {
  // Matches when the HMAC-SHA1 of the host's normal form, keyed by the salt, equals the stored
  // hash.
  if (const auto* hashed = std::get_if<hashed_known_host>(&entry.hosts)) {
    return hmac_sha1(hashed->salt, known_host_normal_form(host, port)) == hashed->hash;
  }
  bool matched = false;
  for (const auto& p : std::get<std::vector<known_host_pattern>>(entry.hosts)) {
    // A pattern counts only when its port is equal and its host matches. A matching negated
    // pattern rejects the entry at once, even after an earlier positive match.
    if (p.port != port || !wildcard_match(p.host, host)) continue;
    if (p.negated) return false;
    matched = true;
  }
  return matched;
}

std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

status check_certificate(const known_hosts_database& database, std::string_view dial_address,
                         const certificate& cert, std::string_view cert_blob,
                         const ssh_signature_verifier& verify_signature, std::int64_t now) {
  // Only host certificates are taken as host keys.
  if (cert.cert_type != host_certificate) {
    return fail(format("ssh: certificate presented as a host key has type %d", {cert.cert_type}));
  }
  const auto split = split_host_port(dial_address);
  bool authority = false;
  if (split) {
    for (const auto& entry : database.entries) {
      // The authority must be a @cert-authority entry holding exactly the certificate's signing
      // key and matching the dialled host and port. An address that does not split finds no
      // authority.
      if (entry.cert_authority && entry.key == cert.signature_key && entry_matches(entry, split->first, split->second)) {
        authority = true;
        break;
      }
    }
  }
  if (!authority) return fail(format("ssh: no authorities for hostname: %v", {dial_address}));
  // split holds a value here, because authority is only set when it does.
  const std::string& hostname = split->first;
  // Revocation is looked up by the certificate's whole wire form.
  if (database.revoked.contains(cert_blob)) return fail(format("ssh: certificate serial %d revoked", {cert.serial}));
  for (const auto& [name, value] : cert.critical_options) {
    // Any critical option other than source-address fails the check.
    if (name != "source-address") return fail(format("ssh: unsupported critical option %q in certificate", {name}));
  }
  // An empty principal list places no limit on the host. Otherwise the dialled host must equal one
  // of the principals exactly.
  if (!cert.valid_principals.empty()) {
    bool found = false;
    for (const auto& p : cert.valid_principals) found = found || p == hostname;
    if (!found) {
      std::string principals = "[";
      for (std::size_t i = 0; i < cert.valid_principals.size(); ++i) {
        if (i > 0) principals += ' ';
        principals += quote(cert.valid_principals[i]);
      }
      principals += ']';
      return fail("ssh: principal " + quote(hostname) +
                  " not in the set of valid principals for given certificate: " + principals);
    }
  }
  const auto after = static_cast<std::int64_t>(cert.valid_after);
  // valid_after, read as a signed value, must be non-negative and no later than now.
  if (after < 0 || now < after) return fail("ssh: cert is not yet valid");
  const auto before = static_cast<std::int64_t>(cert.valid_before);
  // certificate_forever never expires. Any other bound, read as signed, must be non-negative and
  // after now.
  if (cert.valid_before != certificate_forever && (now >= before || before < 0)) {
    return fail("ssh: cert has expired");
  }
  // A missing verifier counts as a failed signature.
  if (!verify_signature || !verify_signature(as_bytes(cert.signature_key), as_bytes(cert.signed_data),
                                             as_bytes(cert.signature))) {
    return fail("ssh: certificate signature does not verify");
  }
  return {};
}

// "knownhosts: <file>:<line>: <what>" for a line of a known-hosts file.
error line_fault(const std::string& file, int number, std::string_view what) {
  return error(format("knownhosts: %s:%d: %v", {file, number, what}));
}

}  // namespace

// For example, ("h", "22") gives "h", ("::1", "22") gives "[::1]", and ("h", "2222") gives
// "[h]:2222".
std::string known_host_normal_form(std::string_view host, std::string_view port) {
  if (port != "22") return "[" + std::string(host) + "]:" + std::string(port);
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]";
  return std::string(host);
}

result<std::vector<std::string>> default_known_hosts_files() {
  std::vector<std::string> candidates;
  // A non-empty SSH_KNOWN_HOSTS replaces both default paths, and the home directory is looked up
  // only when it is empty.
  const std::string listed = platform::environment_variable("SSH_KNOWN_HOSTS").value_or("");
  if (!listed.empty()) {
    candidates = split_quoted_list(listed);
  } else {
    TRY_ASSIGN(const std::string home, home_directory());
    candidates.push_back(platform::join_path(platform::join_path(home, ".ssh"), "known_hosts"));
    candidates.push_back("/etc/ssh/ssh_known_hosts");
  }
  std::vector<std::string> existing;
  for (auto& path : candidates) {
    auto found = platform::stat_path(path);
    if (found) {
      existing.push_back(std::move(path));
    } else if (!found.error().is(errors::not_exist)) {
      return fail(found.error());
    }
  }
  if (existing.empty()) return fail("unable to find any valid known_hosts file, set SSH_KNOWN_HOSTS env variable");
  return existing;
}

status add_known_hosts(known_hosts_database& database, std::string_view text, const std::string& file) {
  // Line numbers start at 1 and count every line, blank and comment lines included.
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end;
    // A line plus its line feed must fit in max_line, so a line of 65536 bytes already fails.
    if (length + 1 > max_line) {
      return fail(line_fault(file, number, "line longer than 65536 bytes"));
    }
    const std::string_view line = trim(text.substr(0, length));
    // Steps past the line and its line feed. A last line without a line feed ends the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The test comes after trimming, so an indented '#' is still a comment.
    if (line.empty() || line.front() == '#') continue;
    if (auto added = add_line(database, line, file, number); !added) {
      return fail(line_fault(file, number, added.error().message()));
    }
  }
  return {};
}

result<known_hosts_database> load_known_hosts(const std::vector<std::string>& files) {
  // One database collects every file, so entries keep file order. The first failing file or line
  // ends the load with no database.
  known_hosts_database database;
  for (const auto& file : files) {
    TRY_ASSIGN(platform::file opened, platform::open_file(file, platform::open_read, 0));
    TRY_ASSIGN(const std::string text, platform::read_to_end(opened));
    TRY(add_known_hosts(database, text, file));
  }
  return database;
}

status known_hosts_check_at(const known_hosts_database& database, std::string_view dial_address,
                            std::string_view remote_address, std::span<const std::byte> host_key,
                            const ssh_signature_verifier& verify_signature, std::int64_t now) {
  const std::string_view blob = as_text(host_key);
  TRY_ASSIGN(const public_key key, parse_public_key(blob));
  if (key.cert) return check_certificate(database, dial_address, *key.cert, blob, verify_signature, now);

  if (database.revoked.contains(blob)) return fail("knownhosts: key is revoked");
  // Both addresses must split, though only the dialled one is looked up.
  for (const std::string_view address : {remote_address, dial_address}) {
    if (auto split = split_host_port(address); !split) {
      return fail(format("knownhosts: SplitHostPort(%s): %v", {address, split.error()}));
    }
  }
  const auto [host, port] = *split_host_port(dial_address);
  // The first matching entry of each key type counts.
  std::map<std::string, const known_host_entry*, std::less<>> known;
  for (const auto& entry : database.entries) {
    // Entries are visited in file order, so an earlier line of a type hides later lines of that
    // type.
    if (!known.contains(entry.key_type) && entry_matches(entry, host, port)) known.emplace(entry.key_type, &entry);
  }
  // The key is unknown when no entry of any type matches the host. It is a mismatch when none of
  // its type matches or when the first of its type holds another key.
  if (known.empty()) return fail("knownhosts: key is unknown");
  const auto it = known.find(key.type);
  if (it == known.end() || it->second->key != blob) return fail("knownhosts: key mismatch");
  return {};
}

status known_hosts_check(const known_hosts_database& database, std::string_view dial_address,
                         std::string_view remote_address, std::span<const std::byte> host_key,
                         const ssh_signature_verifier& verify_signature) {
  // Whole seconds since 1970, taken from the system clock.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return known_hosts_check_at(database, dial_address, remote_address, host_key, verify_signature, now);
}

}  // namespace pull::ssh
