// Submodules: their records from ".gitmodules" and the repository's
// configuration, the commit by which a comparison with the working tree
// compares each one's directory, and their own repositories, kept in
// "modules/<name>" below the repository directory.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "repository/index_file.hpp"
#include "repository/repository.hpp"
#include "repository/repository_config.hpp"
#include "repository/rooted_file_space.hpp"
#include "repository/tree.hpp"

namespace pull {

struct submodule_record {
  // From the repository's configuration when initialised, else from
  // ".gitmodules"; the path always from ".gitmodules".
  submodule_config config;
  // The repository's configuration has a submodule section of the name.
  bool initialised = false;
};

// From a submodule's path to the hash its directory is compared by: the
// commit its repository has checked out, else the index's entry for the
// path, else the zero hash.
using submodule_status_table = std::map<std::string, object_hash>;

// The submodule records of a ".gitmodules" text by name: only its
// "submodule" sections count, decoded as decode_config decodes them; a path
// with a ".." element fails as check_submodule_path says.
result<std::map<std::string, submodule_config>> decode_gitmodules(std::string_view text);
// Fails when a submodule's name (the place of its store below "modules") or
// its path in the working tree breaks the rules of tree paths, with the
// texts validate_gitmodules names.
status check_submodule_names(const submodule_config& submodule);
// Fails when a submodule's path has a ".." element or another element a
// tree may not hold: "chroot boundary crossed" where it climbs out of the
// working tree, else "invalid submodule path %q".
status check_submodule_path(std::string_view path);

// The submodules of ".gitmodules", in ascending name order; none when the
// file is missing, ".gitmodules is a symlink" when it is a link; a name or
// path that breaks the rules of tree paths fails as validate_gitmodules says.
result<std::vector<submodule_record>> list_submodules(const working_tree& tree);

// Fails when the ".gitmodules" file of a commit's root tree names a
// submodule whose name or path breaks the rules of tree paths, so that it is
// refused before anything is written: "invalid submodule name %q",
// "invalid submodule path %q". A ".." element in a name keeps its own text.
status validate_gitmodules(object_store& objects, const object_hash& root_tree);
// The same, given the entries of the root tree.
status validate_gitmodules(object_store& objects, std::span<const tree_entry> root_entries);

// The submodule of exactly this name (not path), or "submodule not found".
result<submodule_record> find_submodule(const working_tree& tree, std::string_view name);

// The status table, with the index read once. An initialised submodule
// whose repository is missing gets one made.
result<submodule_status_table> submodule_status(const working_tree& tree);
// The same with the index as the caller has read it.
result<submodule_status_table> submodule_status(const working_tree& tree, const index_record& index);

// The submodule's repository with its working tree: opened when its storage
// holds HEAD, else initialised with the remote "origin" at the module URL,
// unless a symbolic link stands on the submodule's path ("path %q is beyond
// a symbolic link", naming its ".git" file), which fails with nothing made.
result<repository> open_submodule_repository(const working_tree& tree, const submodule_record& submodule);

// Makes a repository in the storage directory for the working directory:
// its directories and HEAD naming "refs/heads/master"; a ".git" file in the
// working directory naming the storage by a relative path, unless the
// storage is that ".git"; core.worktree naming the working directory by a
// relative path, unless it is the storage's parent. A storage that holds HEAD
// fails with "repository already exists".
result<repository> init_repository(const rooted_file_space& storage, const rooted_file_space& working_directory);

}  // namespace pull
