// The typed records of the repository configuration. "pack.window" reads
// as the standard library's number parser reads it; a configuration that
// decodes and validates, written as write_config writes it, decodes again
// to the same records and is then written to the same text.
#include <charconv>

#include "fuzz_support.hpp"
#include "repository/config_reader.hpp"
#include "repository/repository_config.hpp"

namespace {

using namespace pull;

// The pack window the value gives: 10 when it is empty, nothing when it is
// not a decimal number of 32 bits.
std::optional<std::uint32_t> pack_window_of(std::string_view value) {
  if (value.empty()) return repository_config::default_pack_window;
  std::uint32_t number = 0;
  const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (failed != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// Texts that have no written form that reads back as it is.
bool writable(const config_document& document) {
  for (const auto& section : document.sections) {
    for (const auto& sub : section.subsections) {
      if (sub.name.empty() || sub.name.find('\n') != std::string::npos) return false;
      for (const auto& option : sub.options.list) {
        if (option.value.find('\r') != std::string::npos) return false;
      }
    }
    for (const auto& option : section.options.list) {
      if (option.value.find('\r') != std::string::npos) return false;
    }
  }
  return true;
}

bool same_records(const repository_config& a, const repository_config& b) {
  const auto remotes_equal = [](const remote_config& x, const remote_config& y) {
    return x.name == y.name && x.urls == y.urls && x.urls_as_written == y.urls_as_written && x.fetch == y.fetch;
  };
  const auto rules_equal = [](const url_rule& x, const url_rule& y) { return x.base == y.base && x.prefix == y.prefix; };
  const auto branches_equal = [](const branch_config& x, const branch_config& y) {
    return x.name == y.name && x.remote == y.remote && x.merge == y.merge && x.rebase == y.rebase;
  };
  // A written submodule section holds no "path": the working tree's
  // ".gitmodules" gives it.
  const auto submodules_equal = [](const submodule_config& x, const submodule_config& y) {
    return x.name == y.name && y.path.empty() && x.url == y.url && x.branch == y.branch;
  };
  const auto maps_equal = [](const auto& x, const auto& y, const auto& equal) {
    if (x.size() != y.size()) return false;
    for (const auto& [key, value] : x) {
      const auto found = y.find(key);
      if (found == y.end() || !equal(value, found->second)) return false;
    }
    return true;
  };
  return a.bare == b.bare && a.worktree == b.worktree && a.comment_char == b.comment_char &&
         a.user_name == b.user_name && a.user_email == b.user_email && a.author_name == b.author_name &&
         a.author_email == b.author_email && a.committer_name == b.committer_name &&
         a.committer_email == b.committer_email && a.default_branch == b.default_branch &&
         a.pack_window == b.pack_window && maps_equal(a.remotes, b.remotes, remotes_equal) &&
         maps_equal(a.url_rules, b.url_rules, rules_equal) && maps_equal(a.branches, b.branches, branches_equal) &&
         maps_equal(a.submodules, b.submodules, submodules_equal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = parse_config_document(fuzzing::as_text(data, size));
  if (!document) return 0;
  const config_section* pack = document->find_section("pack");
  const std::optional<std::uint32_t> window = pack_window_of(pack ? pack->options.value("window") : "");
  auto config = decode_config(std::move(*document));
  if (!window) {
    FUZZ_CHECK(!config && config.error().message().starts_with("pack.window: parsing "));
    return 0;
  }
  if (!config) return 0;
  FUZZ_CHECK(config->pack_window == *window);
  FUZZ_CHECK(config->bare == (config->document.find_section("core") &&
                              config->document.find_section("core")->options.value("bare") == "true"));

  auto text = encode_config(*config);
  // What validation added (a default refspec holds the remote's name) counts.
  if (!text || !writable(config->document)) return 0;
  auto reread = parse_config_document(*text);
  FUZZ_CHECK(reread);
  auto again = decode_config(std::move(*reread));
  FUZZ_CHECK(again);
  FUZZ_CHECK(same_records(*config, *again));
  auto again_text = encode_config(*again);
  FUZZ_CHECK(again_text && *again_text == *text);
  return 0;
}
