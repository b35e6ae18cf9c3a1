// Packs made by the git peer, and git's own listing of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repository/pack_file.hpp"
#include "support/test_support.hpp"

namespace pull::testing {

// Makes a repository in `dir` whose history of `revisions` commits changes a
// few lines of three files at a time, each version close to the one before,
// so that a repack builds long delta chains. A fourth file of noise, too big
// to be read from the pack in one piece, changes in the first, middle and
// last commits.
inline void make_history(const std::string& dir, int revisions) {
  git(dir, {"init", "-q", "."});
  std::uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  std::vector<std::vector<std::string>> files(3);
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (int i = 0; i < 300; ++i) files[f].push_back("file " + std::to_string(f) + " line " + std::to_string(next() % 100000) + "\n");
  }
  std::string noise;
  for (int i = 0; i < 300000; ++i) noise.push_back(static_cast<char>(' ' + next() % 95));
  std::string stream;
  for (int rev = 0; rev < revisions; ++rev) {
    const std::string message = "revision " + std::to_string(rev);
    stream += "commit refs/heads/master\ncommitter C <c@e> " + std::to_string(1700000000 + rev) + " +0000\ndata " +
              std::to_string(message.size()) + "\n" + message + "\n";
    for (std::size_t f = 0; f < files.size(); ++f) {
      for (int k = 0; k < 4; ++k) files[f][next() % 300] = "revision " + std::to_string(rev) + " " + std::to_string(next()) + "\n";
      std::string content;
      for (const auto& line : files[f]) content += line;
      stream += "M 100644 inline f" + std::to_string(f) + ".txt\ndata " + std::to_string(content.size()) + "\n" + content;
    }
    if (rev == 0 || rev == revisions / 2 || rev == revisions - 1) {
      noise[next() % noise.size()] = '#';
      stream += "M 100644 inline noise.txt\ndata " + std::to_string(noise.size()) + "\n" + noise;
    }
    stream += "\n";
  }
  write_file(dir + "/.git/history.stream", stream);
  ASSERT_EQ(run({"sh", "-c", "git fast-import --quiet < .git/history.stream"}, dir).exit_status, 0);
}

// The path of the one pack in the repository directory's objects/pack.
inline std::string only_pack(const std::string& git_dir) {
  std::vector<std::string> packs;
  for (const auto& e : std::filesystem::directory_iterator(git_dir + "/objects/pack")) {
    if (e.path().extension() == ".pack") packs.push_back(e.path().string());
  }
  EXPECT_EQ(packs.size(), 1u);
  return packs.empty() ? "" : packs[0];
}

// A pack of every object of the repository in `dir` as pack-objects makes it
// afresh (no reuse), with long delta chains: offset deltas, or reference
// deltas.
inline std::string pack_all_objects(const std::string& dir, bool offset_deltas) {
  const std::string command =
      std::string(
          "git rev-list --objects --all | git pack-objects -q --stdout --no-reuse-object --depth=50 --window=50") +
      (offset_deltas ? " --delta-base-offset" : "");
  const auto packed = run({"sh", "-c", command}, dir);
  EXPECT_EQ(packed.exit_status, 0);
  return packed.output;
}

struct listed_entry {
  std::string hash;
  std::string type;
  std::uint64_t size = 0;
  std::uint64_t size_in_pack = 0;
  std::uint64_t offset = 0;
  int depth = 0;  // 0 for an entry that is no delta
};

// `git verify-pack -v` of the pack: its entries in pack order.
inline std::vector<listed_entry> verify_pack(const std::string& dir, const std::string& pack) {
  std::istringstream lines(git(dir, {"verify-pack", "-v", pack}));
  std::vector<listed_entry> entries;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    listed_entry e;
    if (!(fields >> e.hash >> e.type >> e.size >> e.size_in_pack >> e.offset) || e.hash.size() != 40) continue;
    fields >> e.depth;
    entries.push_back(e);
  }
  return entries;
}

// What a pack's deltas are: the longest chain git verify-pack lists, and
// the entry types that read_entry_header reads at the deltas' offsets.
struct delta_chains {
  int deepest = 0;
  std::set<object_type> types;
};

inline delta_chains delta_chains_of(const std::string& dir, const std::string& pack_path) {
  delta_chains out;
  auto pack = platform::open_file(pack_path, platform::open_read, 0);
  EXPECT_TRUE(pack) << pack_path;
  if (!pack) return out;
  for (const auto& e : verify_pack(dir, pack_path)) {
    out.deepest = std::max(out.deepest, e.depth);
    auto header = read_entry_header(*pack, e.offset);
    EXPECT_TRUE(header) << header.error().message();
    if (header && e.depth > 0) out.types.insert(header->type);
  }
  EXPECT_TRUE(pack->close());
  return out;
}

struct catted_object {
  std::string hash;
  std::string type;
  std::string content;
};

// `git cat-file --batch-all-objects --batch`: every object of the repository.
inline std::vector<catted_object> cat_all_objects(const std::string& dir) {
  const std::string out = git(dir, {"cat-file", "--batch-all-objects", "--batch"});
  std::vector<catted_object> objects;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t eol = out.find('\n', at);
    std::istringstream header(out.substr(at, eol - at));
    catted_object o;
    std::size_t size = 0;
    header >> o.hash >> o.type >> size;
    o.content = out.substr(eol + 1, size);
    objects.push_back(o);
    at = eol + 1 + size + 1;
  }
  return objects;
}

}  // namespace pull::testing
