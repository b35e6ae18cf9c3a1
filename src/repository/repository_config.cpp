/*
 * Converts between the parsed "config" document and the typed repository_config records, and reads
 * or rewrites the file. Decoding pulls each known key out of the document, validates branches and
 * refspecs, rewrites remote URLs by the url rules, and keeps the document in the result. Encoding
 * first validates the records, then sets their values back into that same document. Keys in
 * sections the records do not cover are written out as they were read. Every operation on the file
 * reads it anew.
 */
#include "repository/repository_config.hpp"

#include <algorithm>
#include <set>

#include "base/format.hpp"
#include "repository/config_reader.hpp"
#include "repository/config_writer.hpp"
#include "repository/file_io.hpp"
#include "repository/refspec.hpp"

namespace pull {

namespace {

constexpr std::string_view config_name = "config";

// A namespace-level empty set, so options_of can return a reference to it that stays valid after
// the call.
const config_options no_options;

const config_options& options_of(const config_document& doc, std::string_view section) {
  const config_section* s = doc.find_section(section);
  return s ? s->options : no_options;
}

// The subsections of a section, in order; none when it is absent.
const std::vector<config_subsection>& subsections_of(const config_document& doc, std::string_view section) {
  static const std::vector<config_subsection> none;
  const config_section* s = doc.find_section(section);
  return s ? s->subsections : none;
}

result<std::uint32_t> parse_pack_window(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    // All characters are checked before any arithmetic, so a non-digit always reports invalid
    // syntax. "-1" and "1x" fail this way, while "0010" gives 10.
    if (c < '0' || c > '9') return fail(format("pack.window: parsing %q: invalid syntax", {text}));
  }
  for (char c : text) {
    // The check after each digit keeps value at most UINT32_MAX before the next multiply, so the
    // 64-bit sum never wraps. "4294967296" fails on its last digit.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return fail(format("pack.window: parsing %q: value out of range", {text}));
  }
  return static_cast<std::uint32_t>(value);
}

status validate_branch_values(const branch_config& b) {
  // An empty merge or rebase means unset and passes. Otherwise rebase must be exactly "true",
  // "interactive" or "false".
  if (!b.merge.empty() && !b.merge.starts_with("refs/heads/")) return fail("branch config: invalid merge");
  if (!b.rebase.empty() && b.rebase != "true" && b.rebase != "interactive" && b.rebase != "false") {
    return fail("branch config: rebase must be one of 'true' or 'interactive'");
  }
  return {};
}

// Replaces each URL's longest matching "insteadOf" prefix by its base, once.
void rewrite_urls(repository_config& config) {
  for (auto& [name, remote] : config.remotes) {
    bool rewritten = false;
    // The URLs are copied before rewriting so their written form can be kept. encode_typed_values
    // writes that form back in place of the rewritten one.
    std::vector<std::string> as_written = remote.urls;
    for (auto& url : remote.urls) {
      const url_rule* best = nullptr;
      for (const auto& [base, rule] : config.url_rules) {
        // An empty prefix matches nothing. Among prefixes of equal length, the first in base-name
        // order wins, since only a strictly longer one replaces it. With prefixes "x:" and "x:y",
        // the URL "x:yz" becomes the second rule's base plus "z".
        if (rule.prefix.empty() || !url.starts_with(rule.prefix)) continue;
        if (best == nullptr || rule.prefix.size() > best->prefix.size()) best = &rule;
      }
      if (best != nullptr) {
        // The rewritten URL is not matched again, so a base that begins with another rule's prefix
        // stays as it is.
        url = best->base + url.substr(best->prefix.size());
        rewritten = true;
      }
    }
    // When no URL was rewritten, urls_as_written is left as it was.
    if (rewritten) remote.urls_as_written = std::move(as_written);
  }
}

void set_values(config_options& options, std::string_view key, const std::vector<std::string>& values) {
  if (values.empty()) {
    options.remove(key);
  } else {
    options.set(key, values);
  }
}

void set_value(config_options& options, std::string_view key, const std::string& value) {
  const std::string values[] = {value};
  options.set(key, values);
}

// An empty value leaves whatever the document already holds for the key. set_or_remove below drops
// the key instead.
void set_if_not_empty(config_options& options, std::string_view key, const std::string& value) {
  if (!value.empty()) set_value(options, key, value);
}

void set_or_remove(config_options& options, std::string_view key, const std::string& value) {
  if (value.empty()) {
    options.remove(key);
  } else {
    set_value(options, key, value);
  }
}

// Keeps the subsections of records still held, in their order, drops the
// others, and appends one for every new record in ascending name order.
template <typename Record, typename Refresh>
void refresh_subsections(config_section& section, const std::map<std::string, Record>& records, Refresh refresh) {
  std::vector<config_subsection> kept;
  std::set<std::string> present;
  // Each document subsection whose name has a record is refreshed in its own options, so keys the
  // refresh does not set survive. Two subsections with the same name are both kept.
  for (auto& sub : section.subsections) {
    auto it = records.find(sub.name);
    if (it == records.end()) continue;
    refresh(sub.options, it->second);
    present.insert(sub.name);
    kept.push_back(std::move(sub));
  }
  for (const auto& [name, record] : records) {
    if (present.count(name)) continue;
    // A new subsection starts with no options, so it holds only what refresh sets.
    config_subsection sub{name, {}};
    refresh(sub.options, record);
    kept.push_back(std::move(sub));
  }
  section.subsections = std::move(kept);
}

// A record kept under another name than its own.
error invalid_key() { return error("config invalid key in remote or branch"); }

// The configuration is taken by non-const reference because validate_remote can add a default
// refspec to a remote, and that refspec is then written.
status validate_for_writing(repository_config& config) {
  for (auto& [name, remote] : config.remotes) {
    // Subsections are named by map key, so a record whose key differs from its name is refused
    // rather than written under the key.
    if (name != remote.name) return fail(invalid_key());
    TRY(validate_remote(remote));
  }
  for (const auto& [name, branch] : config.branches) {
    if (name != branch.name) return fail(invalid_key());
    if (branch.name.empty()) return fail("branch config: empty name");
    TRY(validate_branch_values(branch));
  }
  return {};
}

void encode_typed_values(repository_config& config) {
  config_document& doc = config.document;
  {
    config_options& core = doc.section("core").options;
    // bare is set on every encode, "false" included.
    set_value(core, "bare", config.bare ? "true" : "false");
    set_if_not_empty(core, "worktree", config.worktree);
  }
  // The three identity sections share one rule and are reached through pointers into the
  // configuration. An empty name or email keeps the document's value.
  for (const auto& [section, name, email] :
       {std::tuple{"user", &config.user_name, &config.user_email},
        std::tuple{"author", &config.author_name, &config.author_email},
        std::tuple{"committer", &config.committer_name, &config.committer_email}}) {
    config_options& options = doc.section(section).options;
    set_if_not_empty(options, "name", *name);
    set_if_not_empty(options, "email", *email);
  }
  {
    config_options& pack = doc.section("pack").options;
    // Only a window other than the default is set. At the default, the document's key is left as
    // it was read.
    if (config.pack_window != repository_config::default_pack_window) {
      set_value(pack, "window", std::to_string(config.pack_window));
    }
  }
  refresh_subsections(doc.section("remote"), config.remotes, [](config_options& options, const remote_config& r) {
    // The URLs as written are stored when there are any. This way "insteadOf" short forms survive
    // a read and write, rather than being replaced by the rewritten URLs.
    set_values(options, "url", r.urls_as_written.empty() ? r.urls : r.urls_as_written);
    set_values(options, "fetch", r.fetch);
  });
  {
    config_section& section = doc.section("submodule");
    // Submodule subsections are rebuilt from the records alone, in ascending key order rather than
    // file order. A subsection without a record is dropped. A record's earlier options are carried
    // over only from a subsection of the same name.
    std::vector<config_subsection> replaced;
    for (const auto& [key, s] : config.submodules) {
      // A record without a name is filed under its path.
      const std::string name = s.name.empty() ? s.path : s.name;
      config_subsection sub{name, {}};
      if (const config_subsection* read = section.find_subsection(name)) sub.options = read->options;
      set_value(sub.options, "url", s.url);
      set_if_not_empty(sub.options, "branch", s.branch);
      // "path" is removed, so a written submodule subsection never carries one, whatever the
      // record holds.
      sub.options.remove("path");
      replaced.push_back(std::move(sub));
    }
    section.subsections = std::move(replaced);
  }
  refresh_subsections(doc.section("branch"), config.branches, [](config_options& options, const branch_config& b) {
    set_or_remove(options, "remote", b.remote);
    set_or_remove(options, "merge", b.merge);
    set_or_remove(options, "rebase", b.rebase);
  });
  {
    config_section& section = doc.section("url");
    // Like the submodules, url subsections are rebuilt in ascending key order, each named by its
    // rule's base. An empty prefix leaves any "insteadOf" carried over from the document
    // untouched.
    std::vector<config_subsection> listed;
    for (const auto& [base, rule] : config.url_rules) {
      config_subsection sub{rule.base, {}};
      if (const config_subsection* read = section.find_subsection(rule.base)) sub.options = read->options;
      if (!rule.prefix.empty()) set_value(sub.options, "insteadOf", rule.prefix);
      listed.push_back(std::move(sub));
    }
    section.subsections = std::move(listed);
  }
  set_if_not_empty(doc.section("init").options, "defaultBranch", config.default_branch);
}

}  // namespace

result<repository_config> decode_config(config_document document) {
  repository_config config;
  // doc refers to document, which is moved into the result only at the very end. Every read
  // through doc must come before that move.
  const config_document& doc = document;
  {
    const config_options& core = options_of(doc, "core");
    // Only the exact text "true" makes the repository bare. A missing key or any other spelling
    // leaves it false.
    config.bare = core.value("bare") == "true";
    config.worktree = core.value("worktree");
    config.comment_char = core.value("commentChar");
  }
  config.user_name = options_of(doc, "user").value("name");
  config.user_email = options_of(doc, "user").value("email");
  config.author_name = options_of(doc, "author").value("name");
  config.author_email = options_of(doc, "author").value("email");
  config.committer_name = options_of(doc, "committer").value("name");
  config.committer_email = options_of(doc, "committer").value("email");
  config.default_branch = options_of(doc, "init").value("defaultBranch");

  // A missing or empty window keeps the default of 10.
  if (const std::string window = options_of(doc, "pack").value("window"); !window.empty()) {
    TRY_ASSIGN(config.pack_window, parse_pack_window(window));
  }
  for (const auto& sub : subsections_of(doc, "submodule")) {
    submodule_config s{sub.name, sub.options.value("path"), sub.options.value("url"), sub.options.value("branch")};
    // A path that climbs out of the working tree makes no record.
    if (!s.url.empty() && has_parent_element(s.path)) continue;
    // Records are keyed by subsection name, so a later subsection of the same name replaces an
    // earlier one. A submodule without a URL is kept even when its path holds "..".
    config.submodules[sub.name] = std::move(s);
  }
  for (const auto& sub : subsections_of(doc, "branch")) {
    branch_config b{sub.name, sub.options.value("remote"), sub.options.value("merge"), sub.options.value("rebase")};
    // One invalid branch fails the whole decode.
    TRY(validate_branch_values(b));
    config.branches[sub.name] = std::move(b);
  }
  for (const auto& sub : subsections_of(doc, "url")) {
    // A rule without "insteadOf" gets an empty prefix, which rewrite_urls never matches.
    config.url_rules[sub.name] = url_rule{sub.name, sub.options.value("insteadOf")};
  }
  for (const auto& sub : subsections_of(doc, "remote")) {
    remote_config r{sub.name, {}, {}, sub.options.values("fetch")};
    // One invalid fetch value fails the whole decode.
    for (const auto& refspec : r.fetch) TRY(validate_refspec(refspec));
    r.urls = sub.options.values("url");
    config.remotes[sub.name] = std::move(r);
  }
  // Rewriting needs both url_rules and remotes filled, so it runs after every loop.
  rewrite_urls(config);
  config.document = std::move(document);
  return config;
}

result<repository_config> read_config(const rooted_file_space& repository_files) {
  TRY_ASSIGN(const std::optional<std::string> text, read_optional_file(repository_files, config_name));
  // A missing file gives the default configuration with an empty document. A later write then
  // produces the file from the typed values alone.
  if (!text) return repository_config{};
  TRY_ASSIGN(config_document doc, parse_config_document(*text));
  return decode_config(std::move(doc));
}

result<remote_config> find_remote(const rooted_file_space& repository_files, std::string_view name) {
  // Each lookup reads and decodes the whole file, so a fault in any section fails it.
  TRY_ASSIGN(repository_config config, read_config(repository_files));
  auto it = config.remotes.find(std::string(name));
  if (it == config.remotes.end()) return fail("remote not found");
  return it->second;
}

result<std::vector<remote_config>> list_remotes(const rooted_file_space& repository_files) {
  TRY_ASSIGN(repository_config config, read_config(repository_files));
  std::vector<remote_config> remotes;
  // The remotes come out in ascending name order, as the map holds them.
  for (auto& [name, remote] : config.remotes) remotes.push_back(std::move(remote));
  return remotes;
}

status validate_remote(remote_config& remote) {
  if (remote.name.empty()) return fail("remote config: empty name");
  TRY(fetch_url(remote));  // a remote is written only with a URL to fetch from
  for (const auto& refspec : remote.fetch) TRY(validate_refspec(refspec));
  if (remote.fetch.empty()) {
    // A ":" or "*" in the name makes a default refspec that no later read
    // of the file would accept.
    std::string refspec = default_refspec(remote.name);
    TRY(validate_refspec(refspec));
    remote.fetch.push_back(std::move(refspec));
  }
  return {};
}

result<std::string> fetch_url(const remote_config& remote) {
  if (remote.urls.empty()) return fail("remote config: empty URL");
  return remote.urls.front();
}

status create_remote(const rooted_file_space& repository_files, remote_config remote) {
  // The remote is checked before the file is read, so an invalid one fails without any file
  // access.
  TRY(validate_remote(remote));
  TRY_ASSIGN(repository_config config, read_config(repository_files));
  if (config.remotes.count(remote.name)) return fail("remote already exists");
  // The name is copied first, so the map key is not taken from the record being moved into the
  // map.
  const std::string name = remote.name;
  config.remotes.emplace(name, std::move(remote));
  return write_config(repository_files, config);
}

result<std::string> encode_config(repository_config& config) {
  // Validation runs before encode_typed_values, so a failure leaves the document's options as they
  // were read.
  TRY(validate_for_writing(config));
  encode_typed_values(config);
  return encode_config_document(config.document);
}

status write_config(const rooted_file_space& repository_files, repository_config& config) {
  TRY_ASSIGN(const std::string text, encode_config(config));
  // The whole encoded text replaces the file. Nothing is merged with what the file holds by then.
  return replace_file(repository_files, config_name, text);
}

}  // namespace pull
