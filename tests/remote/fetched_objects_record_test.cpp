// The completeness check after a fetch, with the record the received-pack
// parser makes of the pack's objects and without it: whatever the pack and
// the store hold, both must give the same answer. Packs are made by git from
// a small history with deltas, some with hand-made objects added.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_cursor.hpp"
#include "base/hex.hpp"
#include "remote/received_pack.hpp"
#include "repository/connectivity.hpp"
#include "repository/hand_made_packs.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using testing::git;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// A hand-made object: its pack entry and its name.
struct made_object {
  std::string entry;
  std::string hash;
};

made_object make(object_type type, const std::string& content) {
  return {testing::entry(static_cast<unsigned>(type), content), hash_object(type, content).hex()};
}

std::string tree_line(const std::string& mode, const std::string& name, const std::string& hex) {
  return mode + " " + name + std::string(1, '\0') + testing::name_bytes(hash_from_hex(hex));
}

std::string commit_text(const std::string& tree, const std::vector<std::string>& parents) {
  std::string text = "tree " + tree + "\n";
  for (const auto& p : parents) text += "parent " + p + "\n";
  return text + "author A <a@e> 1700000000 +0000\ncommitter A <a@e> 1700000000 +0000\n\nmade by hand\n";
}

// Upstream history: four commits over nested directories, a file that
// changes a little each time (deltas), and an annotated tag.
class FetchedObjectsRecordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = std::make_unique<temp_dir>();
    const std::string up = source->path();
    git(up, {"init", "-q", "."});
    std::string big;
    for (int i = 0; i < 400; ++i) big += "line " + std::to_string(i * 7919 % 1000) + " of the big file\n";
    for (int rev = 0; rev < 4; ++rev) {
      big.replace(static_cast<std::size_t>(rev) * 100, 4, "edit");
      write_file(up + "/big.txt", big);
      std::filesystem::create_directories(up + "/dir/deeper");
      write_file(up + "/a.txt", "a " + std::to_string(rev) + "\n");
      if (rev != 1) write_file(up + "/dir/deeper/b" + std::to_string(rev) + ".txt", "b\n" + big.substr(0, 200));
      for (int f = 0; f < 30; ++f) write_file(up + "/dir/f" + std::to_string(f) + ".txt", "same " + std::to_string(f) + "\n");
      std::filesystem::create_directories(up + "/fixed/inner");
      write_file(up + "/fixed/inner/x.txt", "never changes\n");
      write_file(up + "/fixed/y.txt", "nor this\n");
      git(up, {"add", "-A"});
      git(up, {"commit", "-q", "-m", "revision " + std::to_string(rev)});
    }
    git(up, {"tag", "-a", "-m", "the tag", "v1", "HEAD~1"});
  }
  static void TearDownTestSuite() { source.reset(); }

  static std::string rev(const std::string& name) { return testing::trim(git(source->path(), {"rev-parse", name})); }

  // The names `git rev-list --objects` gives for the arguments.
  static std::vector<std::string> objects_of(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"rev-list", "--objects"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> names;
    for (const auto& line : lines_of(git(source->path(), argv))) names.push_back(line.substr(0, 40));
    return names;
  }

  static std::vector<std::string> without(std::vector<std::string> names, const std::string& left_out) {
    names.erase(std::remove(names.begin(), names.end(), left_out), names.end());
    return names;
  }

  // The pack git makes of the objects, with the hand-made entries after its own.
  std::string pack_of(const std::vector<std::string>& names, const std::vector<made_object>& extra = {}) {
    std::string list;
    for (const auto& n : names) list += n + "\n";
    write_file(dir / "list", list);
    const auto packed = testing::run({"sh", "-c", "git pack-objects -q --stdout --delta-base-offset < '" + dir / "list" + "'"},
                                     source->path());
    EXPECT_EQ(packed.exit_status, 0);
    const std::string& pack = packed.output;
    if (pack.size() < 32) return pack;
    const std::uint32_t count = static_cast<std::uint32_t>(big_endian_value(std::string_view(pack).substr(8, 4)));
    std::string body = testing::pack_head(count + static_cast<std::uint32_t>(extra.size())) + pack.substr(12, pack.size() - 32);
    for (const auto& e : extra) body += e.entry;
    return testing::with_trailer(body);
  }

  // Puts the objects into the local store as loose files.
  void hold(const std::vector<std::string>& names) {
    if (names.empty()) return;
    write_file(dir / "held.pack", pack_of(names));
    ASSERT_EQ(testing::run({"sh", "-c", "git unpack-objects -q < '" + dir / "held.pack" + "'"}, local).exit_status, 0);
  }

  void lose(const std::string& hex) {
    ASSERT_TRUE(std::filesystem::remove(local + "/objects/" + hex.substr(0, 2) + "/" + hex.substr(2)));
  }

  void SetUp() override { git(dir.path(), {"init", "-q", "--bare", "local.git"}); }

  static inline std::unique_ptr<temp_dir> source;
  temp_dir dir;
  std::string local = dir / "local.git";
};

struct record_case {
  const char* name;
  // Objects in the local store before the fetch, and those then lost from it.
  std::function<std::vector<std::string>()> held = [] { return std::vector<std::string>(); };
  std::function<std::vector<std::string>()> lost = [] { return std::vector<std::string>(); };
  // The objects of the received pack, and the hand-made ones after them.
  std::function<std::vector<std::string>()> received;
  std::function<std::vector<made_object>()> extra = [] { return std::vector<made_object>(); };
  // What the new references would name, what the local ones name, the shallow commits.
  std::function<std::vector<std::string>()> tips = [] { return std::vector<std::string>{"HEAD"}; };
  std::vector<std::string> complete = {};
  std::vector<std::string> shallow = {};
  bool passes = true;
  bool record_usable = true;
};

std::set<object_hash> hashes_of(const std::vector<std::string>& names, const std::function<std::string(const std::string&)>& resolve) {
  std::set<object_hash> out;
  for (const auto& n : names) out.insert(hash_from_hex(resolve(n)));
  return out;
}

TEST_F(FetchedObjectsRecordTest, TheRecordNeverChangesTheAnswer) {
  const auto all = [] { return objects_of({"--all"}); };
  const auto head_only = [] { return objects_of({"--max-count=1", "HEAD"}); };
  const auto catch_up = [] { return objects_of({"HEAD~2..HEAD"}); };
  const auto blob = [] { return rev("HEAD:a.txt"); };
  const auto tree = [] { return rev("HEAD^{tree}"); };
  const auto a_missing_tree = [] { return "0000000000000000000000000000000000000001"; };
  const record_case cases[] = {
      {.name = "initial pull", .received = all},
      {.name = "catch-up", .held = [] { return objects_of({"HEAD~2"}); }, .received = catch_up,
       .complete = {"HEAD~2"}},
      {.name = "catch-up with an old blob lost from the store", .held = [] { return objects_of({"HEAD~2"}); },
       .lost = [] { return std::vector<std::string>{rev("HEAD~2:dir/f3.txt")}; }, .received = catch_up,
       .complete = {"HEAD~2"}, .passes = false},
      {.name = "catch-up with an old subtree lost from the store", .held = [] { return objects_of({"HEAD~2"}); },
       .lost = [] { return std::vector<std::string>{rev("HEAD~2:fixed")}; }, .received = catch_up,
       .complete = {"HEAD~2"}, .passes = false},
      {.name = "catch-up with a blob of an old subtree lost from the store",
       .held = [] { return objects_of({"HEAD~2"}); },
       .lost = [] { return std::vector<std::string>{rev("HEAD~2:fixed/inner/x.txt")}; }, .received = catch_up,
       .complete = {"HEAD~2"}, .passes = false},
      {.name = "a complete commit the store lacks",
       .held = [] { return without(objects_of({"HEAD~1"}), rev("HEAD~1")); },
       .received = [] { return objects_of({"HEAD~1..HEAD"}); }, .complete = {"HEAD~1"}},
      {.name = "shallow", .received = head_only, .shallow = {"HEAD"}},
      {.name = "shallow commit not in the shallow list", .received = head_only, .passes = false},
      {.name = "a tree left out", .received = [=] { return without(all(), tree()); }, .passes = false},
      {.name = "a subtree left out", .received = [=] { return without(all(), rev("HEAD:dir/deeper")); },
       .passes = false},
      {.name = "a blob left out", .received = [=] { return without(all(), blob()); }, .passes = false},
      {.name = "a parent left out", .received = [=] { return without(all(), rev("HEAD~1")); }, .passes = false},
      {.name = "an old root commit left out", .received = [=] { return without(all(), rev("HEAD~3")); },
       .passes = false},
      {.name = "annotated tag followed", .received = all,
       .tips = [] { return std::vector<std::string>{"HEAD", "v1"}; }},
      {.name = "annotated tag whose commit is left out", .received = [=] { return without(all(), rev("v1^{commit}")); },
       .tips = [] { return std::vector<std::string>{"v1"}; }, .passes = false},
      {.name = "everything held, nothing received", .held = all, .received = [] { return std::vector<std::string>(); }},
      {.name = "nothing held, nothing received", .received = [] { return std::vector<std::string>(); },
       .passes = false},
      {.name = "objects held and received again", .held = all, .received = all},
      {.name = "a commit whose tree is a blob", .received = all,
       .extra = [=] { return std::vector{make(object_type::commit, commit_text(blob(), {}))}; },
       .tips = [=] { return std::vector{make(object_type::commit, commit_text(blob(), {})).hash}; },
       .passes = false},
      {.name = "a commit whose parent is a tree", .received = all,
       .extra = [=] { return std::vector{make(object_type::commit, commit_text(tree(), {rev("HEAD~1^{tree}")}))}; },
       .tips = [=] { return std::vector{make(object_type::commit, commit_text(tree(), {rev("HEAD~1^{tree}")})).hash}; },
       .passes = false},
      {.name = "a directory that is a blob", .received = all,
       .extra =
           [=] {
             const made_object t = make(object_type::tree, tree_line("40000", "d", blob()));
             return std::vector{t, make(object_type::commit, commit_text(t.hash, {}))};
           },
       .tips =
           [=] {
             const made_object t = make(object_type::tree, tree_line("40000", "d", blob()));
             return std::vector{make(object_type::commit, commit_text(t.hash, {})).hash};
           },
       .passes = false},
      {.name = "a file that is a tree (only its existence counts)", .received = all,
       .extra =
           [=] {
             const made_object t = make(object_type::tree, tree_line("100644", "f", tree()));
             return std::vector{t, make(object_type::commit, commit_text(t.hash, {}))};
           },
       .tips =
           [=] {
             const made_object t = make(object_type::tree, tree_line("100644", "f", tree()));
             return std::vector{make(object_type::commit, commit_text(t.hash, {})).hash};
           }},
      {.name = "a commit whose tree is also its parent (the walk checks the hash once)", .received = all,
       .extra = [=] { return std::vector{make(object_type::commit, commit_text(tree(), {tree()}))}; },
       .tips = [=] { return std::vector{make(object_type::commit, commit_text(tree(), {tree()})).hash}; }},
      {.name = "one held blob named as a file and as a directory", .held = all,
       .received = [] { return std::vector<std::string>(); },
       .extra =
           [=] {
             const made_object t = make(object_type::tree, tree_line("100644", "a", blob()) + tree_line("40000", "d", blob()));
             return std::vector{t, make(object_type::commit, commit_text(t.hash, {}))};
           },
       .tips =
           [=] {
             const made_object t = make(object_type::tree, tree_line("100644", "a", blob()) + tree_line("40000", "d", blob()));
             return std::vector{make(object_type::commit, commit_text(t.hash, {})).hash};
           }},
      {.name = "a gitlink to a commit not at hand", .received = all,
       .extra =
           [=] {
             const made_object t = make(object_type::tree, tree_line("160000", "sub", a_missing_tree()));
             return std::vector{t, make(object_type::commit, commit_text(t.hash, {}))};
           },
       .tips =
           [=] {
             const made_object t = make(object_type::tree, tree_line("160000", "sub", a_missing_tree()));
             return std::vector{make(object_type::commit, commit_text(t.hash, {})).hash};
           }},
      {.name = "an unreachable commit with a dangling tree", .received = all,
       .extra = [=] { return std::vector{make(object_type::commit, commit_text(a_missing_tree(), {}))}; }},
      {.name = "an unreachable tag without an object line", .received = all,
       .extra = [] { return std::vector{make(object_type::tag, "no object line\n")}; }, .record_usable = false},
      {.name = "a tag without an object line as a tip", .received = all,
       .extra = [] { return std::vector{make(object_type::tag, "no object line\n")}; },
       .tips = [] { return std::vector{make(object_type::tag, "no object line\n").hash}; }, .passes = false,
       .record_usable = false},
      {.name = "a malformed tree reached", .received = all,
       .extra =
           [] {
             const made_object t = make(object_type::tree, "100644 no-hash");
             return std::vector{t, make(object_type::commit, commit_text(t.hash, {}))};
           },
       .tips =
           [] {
             const made_object t = make(object_type::tree, "100644 no-hash");
             return std::vector{make(object_type::commit, commit_text(t.hash, {})).hash};
           },
       .passes = false, .record_usable = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(local);
    git(dir.path(), {"init", "-q", "--bare", "local.git"});
    hold(c.held());
    for (const auto& hex : c.lost()) lose(hex);
    const std::string pack = pack_of(c.received(), c.extra());
    object_store objects{rooted_file_space(local)};
    object_links links;
    memory_reader reader(pack);
    const status stored = store_received_pack(objects, reader, default_delta_cache_budget, &links);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(links.usable(), c.record_usable);

    const auto resolve = [](const std::string& n) { return n.size() == 40 ? n : rev(n); };
    std::vector<object_hash> tips;
    for (const auto& t : c.tips()) tips.push_back(hash_from_hex(resolve(t)));
    const auto complete = hashes_of(c.complete, resolve);
    const auto shallow = hashes_of(c.shallow, resolve);
    const status with_record = check_connectivity(objects, tips, complete, shallow, &links);
    object_store fresh{rooted_file_space(local)};
    const status walked = check_connectivity(fresh, tips, complete, shallow);
    EXPECT_EQ(bool(walked), c.passes) << (walked ? "" : walked.error().message());
    ASSERT_EQ(bool(with_record), bool(walked));
    if (!walked) {
      EXPECT_EQ(with_record.error().message(), walked.error().message());
    }
  }
}

}  // namespace
}  // namespace pull
