#include "pull/working_tree_side.hpp"

#include <string>
#include <vector>

#include "base/sha1.hpp"
#include "pull/file_modes.hpp"
#include "repository/file_io.hpp"
#include "repository/git_mode.hpp"
#include "repository/object.hpp"

namespace pull {

namespace {

constexpr std::size_t read_buffer_size = 32768;

class working_tree_side final : public comparison_side {
 public:
  working_tree_side(const rooted_file_space& files, const submodule_status_table& submodules)
      : comparison_side(change_entry{}), files_(files), submodules_(submodules), buffer_(read_buffer_size) {}

 protected:
  status list(node_id directory) override {
    const std::string path = path_of(directory);
    auto entries = files_.read_directory(path);
    if (!entries) {
      if (entries.error().is(errors::not_exist)) return {};
      return fail(std::move(entries).error());
    }
    for (platform::directory_entry& entry : *entries) {
      if (entry.name == ".git") continue;
      const std::string entry_path = path.empty() ? entry.name : path + "/" + entry.name;
      TRY_ASSIGN(side_node child, node_of(entry_path, std::move(entry.name)));
      add_child(directory, std::move(child));
    }
    return {};
  }

 private:
  result<side_node> node_of(const std::string& path, std::string name) {
    TRY_ASSIGN(const platform::file_status reported, files_.link_stat(path));
    side_node node{.name = std::move(name), .directory = reported.kind == platform::file_kind::directory};
    if (!node.directory) {
      TRY_ASSIGN(node.key.mode, git_mode_from_os(reported));
      TRY_ASSIGN(node.key.hash, reported.kind == platform::file_kind::symbolic_link ? link_hash(path)
                                                                                    : file_hash(path, reported.size));
    }
    if (const auto submodule = submodules_.find(path); submodule != submodules_.end()) {
      node.directory = false;
      node.key = change_entry{submodule->second, git_mode::submodule};
    }
    return node;
  }

  // The blob of the link's target text.
  result<object_hash> link_hash(const std::string& path) const {
    TRY_ASSIGN(const std::string target, files_.read_link(path));
    return hash_object(object_type::blob, target);
  }

  // The blob of the file's bytes, with the size the listing reported in its
  // header.
  result<object_hash> file_hash(const std::string& path, std::uint64_t size) {
    TRY_ASSIGN(platform::file f, files_.open(path));
    sha1 hasher;
    std::string header = "blob " + std::to_string(size);
    header.push_back('\0');
    hasher.update(header);
    status outcome;
    for (;;) {
      auto read = f.read(buffer_);
      if (!read) {
        outcome = fail(std::move(read).error());
        break;
      }
      if (*read == 0) break;
      hasher.update(buffer_.data(), *read);
    }
    TRY(close_after(f, std::move(outcome)));
    return hasher.digest();
  }

  const rooted_file_space& files_;
  const submodule_status_table& submodules_;
  std::vector<char> buffer_;
};

}  // namespace

std::unique_ptr<comparison_side> make_working_tree_side(const rooted_file_space& files,
                                                        const submodule_status_table& submodules) {
  return std::make_unique<working_tree_side>(files, submodules);
}

}  // namespace pull
