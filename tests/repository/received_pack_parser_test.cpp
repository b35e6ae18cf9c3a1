// Parsing received packs on several threads: whatever the number of
// threads and the budget of bases kept, the names, records, links and
// failures are those of one thread.
#include "repository/received_pack_parser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "repository/arriving_pack.hpp"
#include "repository/git_packs.hpp"
#include "repository/growing_pack_file.hpp"
#include "repository/hand_made_packs.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

using namespace testing;
using testing::temp_dir;
using testing::write_file;

// The pack parsed from a file, or from memory, on `threads` threads, and the
// record of its links.
struct parse_outcome {
  result<received_pack> pack;
  object_links links;
};

parse_outcome parse_on_threads(const std::string& pack, std::size_t threads, std::size_t cache_budget,
                               bool in_memory = false) {
  parse_outcome out;
  if (in_memory) {
    arrived_pack_in_memory arrived(pack);
    out.pack = parse_received_pack(arrived, cache_budget, &out.links, threads);
    return out;
  }
  temp_dir scratch;
  write_file(scratch / "p.pack", pack);
  auto file = platform::open_file(scratch / "p.pack", platform::open_read, 0);
  if (!file) {
    out.pack = fail(file.error());
    return out;
  }
  pack_progress progress;
  progress.wrote(pack.size());
  progress.complete();
  growing_pack_file arriving(*file, progress);
  out.pack = parse_received_pack(arriving, cache_budget, &out.links, threads);
  return out;
}

// Several threads must give what one thread gives: every record, and the
// same record of links; so must the bytes in memory.
void expect_same_as_one_thread(const std::string& pack) {
  const parse_outcome one = parse_on_threads(pack, 1, default_delta_cache_budget);
  ASSERT_TRUE(one.pack) << one.pack.error().message();
  struct thread_case {
    std::size_t threads;
    std::size_t cache_budget;
    bool in_memory = false;
  };
  // A budget below most objects' sizes: bases are dropped and built again.
  for (const thread_case c : {thread_case{2, default_delta_cache_budget}, thread_case{4, default_delta_cache_budget},
                              thread_case{4, 4096}, thread_case{1, 4096}, thread_case{1, default_delta_cache_budget, true},
                              thread_case{4, 4096, true}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", budget " + std::to_string(c.cache_budget) +
                 (c.in_memory ? ", in memory" : ""));
    const parse_outcome many = parse_on_threads(pack, c.threads, c.cache_budget, c.in_memory);
    ASSERT_TRUE(many.pack) << many.pack.error().message();
    EXPECT_EQ(many.pack->checksum, one.pack->checksum);
    EXPECT_EQ(many.pack->size, one.pack->size);
    ASSERT_EQ(many.pack->records.size(), one.pack->records.size());
    for (std::size_t i = 0; i < one.pack->records.size(); ++i) {
      EXPECT_EQ(many.pack->records[i].hash, one.pack->records[i].hash) << i;
      EXPECT_EQ(many.pack->records[i].offset, one.pack->records[i].offset) << i;
      EXPECT_EQ(many.pack->records[i].crc32, one.pack->records[i].crc32) << i;
      EXPECT_EQ(many.links.type_of(many.pack->records[i].hash), one.links.type_of(one.pack->records[i].hash)) << i;
    }
    ASSERT_EQ(many.links.usable(), one.links.usable());
    ASSERT_EQ(many.links.links().size(), one.links.links().size());
    for (std::size_t i = 0; i < one.links.links().size(); ++i) {
      EXPECT_EQ(many.links.links()[i].target, one.links.links()[i].target) << i;
      EXPECT_EQ(many.links.links()[i].wanted, one.links.links()[i].wanted) << i;
    }
    ASSERT_EQ(many.links.parent_links().size(), one.links.parent_links().size());
    for (std::size_t i = 0; i < one.links.parent_links().size(); ++i) {
      EXPECT_EQ(many.links.parent_links()[i].child, one.links.parent_links()[i].child) << i;
      EXPECT_EQ(many.links.parent_links()[i].parent, one.links.parent_links()[i].parent) << i;
    }
  }
}

// Packs made by git: a history of long delta chains, packed once with
// offset deltas and once with reference deltas.
class GitPackParseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_dir source;
    make_history(source.path(), 700);
    offset_pack = pack_all_objects(source.path(), true);
    reference_pack = pack_all_objects(source.path(), false);
  }

  static inline std::string offset_pack;
  static inline std::string reference_pack;
};

TEST_F(GitPackParseTest, ThreadsResolveAsOneThreadDoes) {
  for (const std::string* pack : {&offset_pack, &reference_pack}) {
    SCOPED_TRACE(pack == &offset_pack ? "offset deltas" : "reference deltas");
    expect_same_as_one_thread(*pack);
  }
}

std::string version_of(int root, int depth) {
  return "root " + std::to_string(root) + ", version " + std::to_string(depth) + "\n" + std::string(40, 'x');
}

// A delta whose first command is the command 0, which no delta may hold.
std::string wrong_command(std::string_view base) {
  std::string out = delta_to(base, "x");
  out[out.size() - 2] = '\0';
  return out;
}

// Roots 0 to 5, each with a chain of offset deltas 12 deep and a second
// branch of 3 from its fourth version; roots 2 and 4 lead on through
// reference deltas, one on a root and one on a delta; `damage` may replace
// the delta data of any version (root, depth) or leave a reference delta's
// base out.
struct version_key {
  int root;
  int depth;
  bool operator==(const version_key&) const = default;
};
using damage = std::function<std::optional<std::string>(version_key, std::string_view base)>;

std::string forest_pack(const damage& damaged) {
  pack_builder b;
  std::vector<std::size_t> roots;
  std::vector<std::vector<std::size_t>> chains(6);
  auto delta_for = [&](version_key k, const std::string& base, const std::string& result) {
    if (damaged) {
      if (auto replaced = damaged(k, base)) return *replaced;
    }
    return delta_to(base, result);
  };
  for (int r = 0; r < 6; ++r) chains[r].push_back(b.blob(version_of(r, 0)));
  // The chains interleave in the pack, as a server's pack does.
  for (int d = 1; d <= 12; ++d) {
    for (int r = 0; r < 6; ++r) {
      chains[r].push_back(b.ofs(chains[r].back(), delta_for({r, d}, version_of(r, d - 1), version_of(r, d))));
    }
  }
  for (int r = 0; r < 6; ++r) {
    std::size_t at = chains[r][3];
    std::string base = version_of(r, 3);
    for (int d = 101; d <= 103; ++d) {
      at = b.ofs(at, delta_for({r, d}, base, version_of(r, d)));
      base = version_of(r, d);
    }
  }
  // A reference delta on a root, and one on a delta, with a reference delta on it in turn.
  b.ref(hash_object(object_type::blob, version_of(2, 0)), delta_for({2, 200}, version_of(2, 0), version_of(2, 200)));
  b.ref(hash_object(object_type::blob, version_of(4, 7)), delta_for({4, 200}, version_of(4, 7), version_of(4, 200)));
  b.ref(hash_object(object_type::blob, version_of(4, 200)), delta_for({4, 201}, version_of(4, 200), version_of(4, 201)));
  b.add(entry(1, commit_content));
  return b.pack();
}

TEST(ThreadedDeltasTest, ThreadsResolveAsOneThreadDoes) {
  const std::string pack = forest_pack(nullptr);
  expect_same_as_one_thread(pack);
  const parse_outcome parsed = parse_on_threads(pack, 4, default_delta_cache_budget);
  ASSERT_TRUE(parsed.pack) << parsed.pack.error().message();
  std::set<object_hash> names;
  for (const auto& r : parsed.pack->records) names.insert(r.hash);
  for (const version_key k : {version_key{0, 12}, {5, 12}, {3, 103}, {2, 200}, {4, 200}, {4, 201}}) {
    EXPECT_TRUE(names.contains(hash_object(object_type::blob, version_of(k.root, k.depth)))) << k.root << " " << k.depth;
  }
}

// Objects above the size that one worker at a time builds: large roots,
// and deltas whose results grow past it from small bases, on several roots.
TEST(ThreadedDeltasTest, LargeObjectsAreResolvedAsOneThreadDoes) {
  pack_builder b;
  for (int r = 0; r < 3; ++r) {
    const std::string large = std::string(5 << 20, static_cast<char>('a' + r));
    std::size_t at = b.blob(large);
    std::string base = large;
    for (int d = 1; d <= 3; ++d) {
      const std::string next = version_of(r, d) + base.substr(0, 1 << 20);
      at = b.ofs(at, delta_to(base, next));
      base = next;
    }
    const std::size_t small = b.blob(version_of(r, 0));
    const std::string grown = version_of(r, 0) + std::string(5 << 20, static_cast<char>('k' + r));
    b.ofs(small, delta_to(version_of(r, 0), grown));
  }
  expect_same_as_one_thread(b.pack());
}

TEST(ThreadedDeltasTest, TheFirstBadEntryInPackOrderIsReported) {
  // The entries of a version in the forest's pack order: roots, then the chains by depth, then the branches.
  const auto replace = [](std::vector<std::pair<version_key, std::string>> changes) -> damage {
    return [changes](version_key k, std::string_view base) -> std::optional<std::string> {
      for (const auto& [at, how] : changes) {
        if (!(at == k)) continue;
        if (how == "invalid") return delta_to("another base", "x");
        if (how == "command") return wrong_command(base);
        if (how == "extra") return delta_to(base, "x") + "\x01x";
      }
      return std::nullopt;
    };
  };
  struct failure_case {
    std::string name;
    damage damaged;
    std::string text;
  };
  const failure_case cases[] = {
      {"one bad delta deep in a chain", replace({{{3, 9}, "command"}}), "wrong delta command"},
      {"two bad deltas, the earlier on a later root", replace({{{5, 2}, "invalid"}, {{0, 8}, "command"}}),
       "invalid delta"},
      {"two bad deltas, the earlier on an earlier root", replace({{{0, 2}, "command"}, {{5, 8}, "invalid"}}),
       "wrong delta command"},
      {"a bad delta in a branch after one in a chain", replace({{{1, 102}, "invalid"}, {{4, 12}, "extra"}}),
       "invalid delta"},
      {"a bad delta below a reference delta's base", replace({{{4, 5}, "command"}, {{1, 1}, "unused"}}),
       "wrong delta command"},
      {"a bad reference delta after a bad offset delta", replace({{{2, 200}, "invalid"}, {{5, 103}, "command"}}),
       "wrong delta command"},
      {"a bad reference delta on a delta", replace({{{4, 201}, "invalid"}}), "invalid delta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pack = forest_pack(c.damaged);
    for (const std::size_t threads : {1, 2, 4, 6}) {
      for (const std::size_t budget : {default_delta_cache_budget, std::size_t(100)}) {
        SCOPED_TRACE("threads " + std::to_string(threads) + ", budget " + std::to_string(budget));
        const parse_outcome parsed = parse_on_threads(pack, threads, budget);
        ASSERT_FALSE(parsed.pack);
        EXPECT_EQ(parsed.pack.error().message(), c.text);
      }
    }
  }
}

TEST(ThreadedDeltasTest, AReferenceDeltaWithoutBaseIsReportedInPackOrder) {
  // Packs of several roots where reference deltas have no base before them, among bad offset deltas.
  pack_builder missing_first;
  std::size_t last = missing_first.blob(base_content);
  for (int i = 0; i < 4; ++i) missing_first.blob(version_of(i, 0));
  missing_first.ref(derived_name, delta_to(derived_content, "x"));
  for (int d = 1; d <= 10; ++d) last = missing_first.ofs(last, delta_to(d == 1 ? base_content : version_of(9, d - 1), version_of(9, d)));
  missing_first.ofs(last, delta_to("another base", "x"));

  pack_builder bad_first;
  last = bad_first.blob(base_content);
  bad_first.ofs(last, delta_to("another base", "x"));
  for (int i = 0; i < 4; ++i) bad_first.blob(version_of(i, 0));
  bad_first.ref(derived_name, delta_to(derived_content, "x"));

  // A reference delta whose base is a later delta only.
  pack_builder base_later;
  base_later.blob(base_content);
  base_later.ref(derived_name, delta_to(derived_content, "x"));
  base_later.ofs(0, delta_to(base_content, derived_content));

  // The name twice: the reference delta builds on either, and the pack is refused for holding it twice.
  pack_builder twice;
  twice.blob(base_content);
  twice.ofs(0, delta_to(base_content, derived_content));
  twice.blob(derived_content);
  twice.ref(derived_name, delta_to(derived_content, twice_derived_content));
  twice.ref(hash_object(object_type::blob, twice_derived_content), delta_to(twice_derived_content, "y"));

  struct failure_case {
    std::string name;
    std::string pack;
    std::string text;
  };
  const failure_case cases[] = {
      {"missing base first", missing_first.pack(), "reference delta not found"},
      {"bad delta first", bad_first.pack(), "invalid delta"},
      {"base only later", base_later.pack(), "reference delta not found"},
      {"one object twice", twice.pack(), "pack holds object " + derived_name.hex() + " more than once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t threads : {1, 3, 6}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const parse_outcome parsed = parse_on_threads(c.pack, threads, default_delta_cache_budget);
      ASSERT_FALSE(parsed.pack);
      EXPECT_EQ(parsed.pack.error().message(), c.text);
    }
  }
}

}  // namespace
}  // namespace pull
