#include "pull/submodule_status.hpp"

#include <optional>
#include <utility>

#include "base/format.hpp"
#include "pull/pull_errors.hpp"
#include "pull/submodule_url.hpp"
#include "pull/tree_paths.hpp"
#include "repository/config_reader.hpp"
#include "repository/file_io.hpp"
#include "repository/git_mode.hpp"
#include "repository/index_file.hpp"
#include "repository/reference_store.hpp"
#include "repository/tree.hpp"

namespace pull {

namespace {

constexpr std::string_view gitmodules_name = ".gitmodules";
constexpr std::string_view modules_directory = "modules/";

}  // namespace

// The submodule records of a ".gitmodules" text: only its "submodule"
// sections count, decoded as the configuration decodes its own.
result<std::map<std::string, submodule_config>> decode_gitmodules(std::string_view text) {
  TRY_ASSIGN(config_document document, parse_config_document(text));
  config_document submodules_only;
  if (const config_section* section = document.find_section("submodule")) {
    // A path with a ".." element is refused here, before the decoding drops
    // a record that has a URL as well.
    for (const config_subsection& submodule : section->subsections) {
      if (const std::string path = submodule.options.value("path"); has_parent_element(path)) {
        TRY(check_submodule_path(path));
      }
    }
    submodules_only.sections.push_back(*section);
  }
  TRY_ASSIGN(repository_config decoded, decode_config(std::move(submodules_only)));
  return std::move(decoded.submodules);
}

namespace {

// A relative name, once cleaned, names something below the root, and each
// of its elements is a name a tree may hold.
bool is_safe_relative_name(std::string_view name) {
  const auto elements = clean_name_elements(name);
  if (elements.empty()) return false;
  for (const std::string_view element : elements) {
    if (!is_safe_tree_name(element)) return false;
  }
  return true;
}

// A submodule name with a ".." element would place its store outside
// "modules".
status check_name_stays_below_modules(const std::string& name) {
  if (has_parent_element(name)) return fail(format("submodule name %q has a \"..\" element", {name}));
  return {};
}

}  // namespace

status check_submodule_path(std::string_view path) {
  const auto cleaned = clean_name_elements(path);
  if (!cleaned.empty() && cleaned.front() == "..") return fail("chroot boundary crossed");
  if (has_parent_element(path) || !is_safe_relative_name(path)) {
    return fail(format("invalid submodule path %q", {path}));
  }
  return {};
}

// A submodule's name (the place of its store below "modules") and its path
// in the working tree follow the rules of tree paths.
status check_submodule_names(const submodule_config& submodule) {
  TRY(check_name_stays_below_modules(submodule.name));
  if (!is_safe_relative_name(submodule.name)) return fail(format("invalid submodule name %q", {submodule.name}));
  return check_submodule_path(submodule.path);
}

namespace {

// The records of ".gitmodules", or none when it does not exist.
result<std::optional<std::map<std::string, submodule_config>>> read_gitmodules(const rooted_file_space& files) {
  if (auto st = files.link_stat(gitmodules_name); st && st->kind == platform::file_kind::symbolic_link) {
    return fail(".gitmodules is a symlink");
  }
  TRY_ASSIGN(const std::optional<std::string> text, read_optional_file(files, gitmodules_name));
  if (!text) return std::nullopt;
  TRY_ASSIGN(auto records, decode_gitmodules(*text));
  return std::optional(std::move(records));
}

// The storage directory "modules/<name>" below the repository directory.
result<rooted_file_space> storage_of(const working_tree& tree, const submodule_config& submodule) {
  TRY(check_name_stays_below_modules(submodule.name));
  TRY_ASSIGN(std::string path, tree.repository_files.full_path(std::string(modules_directory) + submodule.name));
  return rooted_file_space(std::move(path));
}

// The checked-out commit of an initialised submodule, or none when its HEAD
// names a missing reference.
result<std::optional<object_hash>> current_commit(const working_tree& tree, const submodule_record& submodule) {
  TRY_ASSIGN(const repository repo, open_submodule_repository(tree, submodule));
  auto head = repo.references().resolve_reference("HEAD");
  if (!head) {
    if (head.error().is(errors::reference_not_found)) return std::nullopt;
    return fail(std::move(head).error());
  }
  return std::optional(head->hash);
}

// The expected hash: the index's entry for the path.
std::optional<object_hash> expected_commit(const index_record& index, const submodule_record& submodule) {
  auto entry = find_index_entry(index, submodule.config.path);
  if (!entry) return std::nullopt;
  return std::optional(entry->hash);
}

// The relative path from one directory to another, or the target's full path
// when none leads there.
std::string path_between(const rooted_file_space& from, const rooted_file_space& to) {
  return platform::relative_path(from.root(), to.root()).value_or(to.root());
}

status write_git_file(const rooted_file_space& working_directory, std::string_view storage_path) {
  TRY_ASSIGN(platform::file f, working_directory.create(".git"));
  return close_after(f, f.write(format("gitdir: %s\n", {storage_path})));
}

status set_worktree(const rooted_file_space& storage, std::string worktree_path) {
  TRY_ASSIGN(repository_config config, read_config(storage));
  config.worktree = std::move(worktree_path);
  return write_config(storage, config);
}

}  // namespace

result<std::vector<submodule_record>> list_submodules(const working_tree& tree) {
  TRY_ASSIGN(auto gitmodules, read_gitmodules(tree.files));
  std::vector<submodule_record> records;
  if (!gitmodules) return records;
  TRY_ASSIGN(const repository_config config, read_config(tree.repository_files));
  for (auto& [name, submodule] : *gitmodules) {
    TRY(check_submodule_names(submodule));
    const auto configured = config.submodules.find(name);
    if (configured == config.submodules.end()) {
      records.push_back({std::move(submodule), false});
      continue;
    }
    submodule_record record{configured->second, true};
    record.config.path = std::move(submodule.path);
    records.push_back(std::move(record));
  }
  return records;
}

status validate_gitmodules(object_store& objects, const object_hash& root_tree) {
  TRY_ASSIGN(const auto entries, read_tree(objects, root_tree));
  return validate_gitmodules(objects, entries);
}

status validate_gitmodules(object_store& objects, std::span<const tree_entry> root_entries) {
  for (const auto& entry : root_entries) {
    if (entry.name != gitmodules_name || entry.mode == git_mode::directory || entry.mode == git_mode::submodule) continue;
    TRY_ASSIGN(const object blob, objects.read_object(wanted_type::blob, entry.hash));
    TRY_ASSIGN(const auto records, decode_gitmodules(blob.content));
    for (const auto& [name, submodule] : records) TRY(check_submodule_names(submodule));
  }
  return {};
}

result<submodule_record> find_submodule(const working_tree& tree, std::string_view name) {
  TRY_ASSIGN(std::vector<submodule_record> records, list_submodules(tree));
  for (submodule_record& record : records) {
    if (record.config.name == name) return std::move(record);
  }
  return fail(submodule_not_found());
}

namespace {

result<submodule_status_table> status_table(const working_tree& tree, const index_record& index,
                                            const std::vector<submodule_record>& records) {
  submodule_status_table table;
  for (const submodule_record& record : records) {
    std::optional<object_hash> hash = expected_commit(index, record);
    if (record.initialised) {
      TRY_ASSIGN(const std::optional<object_hash> current, current_commit(tree, record));
      if (current) hash = current;
    }
    // Of two records with one path, the first by name counts.
    table.emplace(record.config.path, hash.value_or(object_hash{}));
  }
  return table;
}

}  // namespace

result<submodule_status_table> submodule_status(const working_tree& tree) {
  TRY_ASSIGN(const std::vector<submodule_record> records, list_submodules(tree));
  if (records.empty()) return submodule_status_table{};
  TRY_ASSIGN(const index_record index, read_index(tree.repository_files));
  return status_table(tree, index, records);
}

result<submodule_status_table> submodule_status(const working_tree& tree, const index_record& index) {
  TRY_ASSIGN(const std::vector<submodule_record> records, list_submodules(tree));
  return status_table(tree, index, records);
}

result<repository> open_submodule_repository(const working_tree& tree, const submodule_record& submodule) {
  TRY_ASSIGN(const rooted_file_space storage, storage_of(tree, submodule.config));
  TRY_ASSIGN(std::string worktree_path, tree.files.full_path(submodule.config.path));
  const rooted_file_space working_directory(worktree_path);
  const reference_store references(storage);
  auto head = references.read_reference("HEAD");
  if (head) return repository(storage.root(), std::move(worktree_path));
  if (!head.error().is(errors::reference_not_found)) return fail(std::move(head).error());

  // Nothing of the new repository is made while its ".git" file would be
  // written through a link on the submodule's path.
  TRY(check_no_link_on_path(tree.files, submodule.config.path + "/.git"));
  TRY_ASSIGN(repository repo, init_repository(storage, working_directory));
  TRY_ASSIGN(std::string origin_url, module_url(submodule.config.url, tree.repository_files));
  TRY(create_remote(storage, remote_config{"origin", {std::move(origin_url)}, {}, {}}));
  return repo;
}

result<repository> init_repository(const rooted_file_space& storage, const rooted_file_space& working_directory) {
  const reference_store references(storage);
  TRY(references.initialize_store());
  if (auto head = references.read_reference("HEAD"); head) {
    return fail("repository already exists");
  } else if (!head.error().is(errors::reference_not_found)) {
    return fail(std::move(head).error());
  }
  TRY(references.set_reference(reference::symbolic_reference("HEAD", "refs/heads/master")));
  if (const std::string gitdir = path_between(working_directory, storage); gitdir != ".git") {
    TRY(write_git_file(working_directory, gitdir));
  }
  if (std::string worktree = path_between(storage, working_directory); worktree != "..") {
    TRY(set_worktree(storage, std::move(worktree)));
  }
  return repository(storage.root(), working_directory.root());
}

}  // namespace pull
