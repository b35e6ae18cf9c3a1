// ".gitmodules": the records decoded, written again as "git submodule add"
// writes them, decode to the same records; the repository configuration's
// decoding of the same text, where it succeeds, gives the same records; and
// a record whose name and path pass the checks reaches only places below
// the working tree and below the repository's "modules".
#include "fuzz_support.hpp"
#include "pull/submodule_status.hpp"
#include "repository/config_reader.hpp"
#include "repository/config_writer.hpp"
#include "repository/repository_config.hpp"

namespace {

using namespace pull;

using records = std::map<std::string, submodule_config>;

bool same(const submodule_config& a, const submodule_config& b) {
  return a.name == b.name && a.path == b.path && a.url == b.url && a.branch == b.branch;
}

// The text "git submodule add" writes for the records, when every name and
// value has a written form that reads back as it is.
std::optional<std::string> written(const records& decoded) {
  config_document document;
  config_section& section = document.section("submodule");
  for (const auto& [name, record] : decoded) {
    if (name.empty() || name.find('\n') != std::string::npos) return std::nullopt;
    for (const std::string* value : {&record.path, &record.url, &record.branch}) {
      if (value->find('\r') != std::string::npos) return std::nullopt;
    }
    config_subsection& sub = section.subsection(name);
    sub.options.add("path", record.path);
    sub.options.add("url", record.url);
    if (!record.branch.empty()) sub.options.add("branch", record.branch);
  }
  return encode_config_document(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::as_text(data, size);
  auto decoded = decode_gitmodules(text);
  if (!decoded) return 0;
  for (const auto& [name, record] : *decoded) FUZZ_CHECK(record.name == name);

  if (auto document = parse_config_document(text)) {
    if (auto config = decode_config(std::move(*document))) {
      FUZZ_CHECK(config->submodules.size() == decoded->size());
      for (const auto& [name, record] : *decoded) FUZZ_CHECK(same(config->submodules.at(name), record));
    }
  }

  if (auto again_text = written(*decoded)) {
    auto again = decode_gitmodules(*again_text);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->size() == decoded->size());
    for (const auto& [name, record] : *decoded) FUZZ_CHECK(again->contains(name) && same(again->at(name), record));
  }

  const rooted_file_space work_tree("/work/tree");
  const rooted_file_space repository_files("/work/tree/.git");
  for (const auto& [name, record] : *decoded) {
    if (!check_submodule_names(record)) continue;
    auto path = work_tree.full_path(record.path);
    FUZZ_CHECK(path && path->starts_with("/work/tree/"));
    auto storage = repository_files.full_path("modules/" + record.name);
    FUZZ_CHECK(storage && storage->starts_with("/work/tree/.git/modules/"));
  }
  return 0;
}
