// The merge reset with blobs read ahead on further threads gives what the
// reset with none gives: the same working tree, index and outcome, whether
// it completes or fails midway.
#include "pull/merge_reset.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pull/reset_plan.hpp"
#include "repository/disk_state.hpp"
#include "repository/index_file.hpp"
#include "repository/repository.hpp"
#include "support/stat_data.hpp"
#include "support/test_support.hpp"

namespace pull {
namespace {

namespace fs = std::filesystem;
using testing::entries_with_stale_stat_data;
using testing::git;
using testing::read_file;
using testing::run;
using testing::shell;
using testing::temp_dir;
using testing::trim;
using testing::write_file;

constexpr unsigned thread_counts[] = {1, 3};

std::string file_name(int d, int f) {
  const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return "d" + two(d) + "/f" + two(f) + ".txt";
}

// What a reset left: its outcome, every file below the working tree but
// ".git" (kind, permissions, content), and the index entries without their
// times and file identities.
struct outcome {
  std::string status;
  std::map<std::string, std::string> files;
  std::vector<std::string> index;
  bool operator==(const outcome&) const = default;
};

// The status, the number of files and of index entries, in short.
std::ostream& operator<<(std::ostream& out, const outcome& o) {
  return out << o.status << ", " << o.files.size() << " files, " << o.index.size() << " index entries";
}

// Where two outcomes differ.
std::string differences(const outcome& a, const outcome& b) {
  std::string out;
  if (a.status != b.status) out += "status: " + a.status + " | " + b.status + "\n";
  for (const auto& [path, what] : a.files) {
    const auto other = b.files.find(path);
    if (other == b.files.end()) out += "only first: " + path + "\n";
    else if (other->second != what) out += "differs: " + path + "\n";
  }
  for (const auto& [path, what] : b.files) {
    if (!a.files.contains(path)) out += "only second: " + path + "\n";
  }
  if (a.index != b.index) out += "index differs\n";
  return out;
}

outcome picture(const std::string& wc, std::string status) {
  outcome out;
  out.status = std::move(status);
  for (auto it = fs::recursive_directory_iterator(wc); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = fs::relative(it->path(), wc).string();
    if (path == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
    std::string what = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) what += " " + read_file(it->path().string());
    if (S_ISLNK(st.st_mode)) what += " " + fs::read_symlink(it->path()).string();
    out.files[path] = what;
  }
  auto opened = open_repository(wc, {});
  EXPECT_TRUE(opened);
  if (!opened) return out;
  auto index = read_index(opened->files());
  EXPECT_TRUE(index) << index.error().message();
  if (!index) return out;
  for (const index_entry& e : index->entries) {
    out.index.push_back(e.name + " " + std::to_string(e.mode) + " " + e.hash.hex() + " " + std::to_string(e.size));
  }
  return out;
}

class MergeResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string up = dir / "up";
    git(dir.path(), {"init", "-q", "up"});
    // Enough files that the readers run well ahead of the writer, some of
    // them deltas of others.
    const auto fill = [&](const std::string& version) {
      for (int d = 0; d < 12; ++d) {
        for (int f = 0; f < 16; ++f) {
          std::string content;
          for (int line = 0; line < 40; ++line) {
            content += "line " + std::to_string(line) + " of " + file_name(d, f) + "\n";
          }
          write_file(up + "/" + file_name(d, f), content + version);
        }
      }
    };
    fill("first\n");
    git(up, {"add", "."});
    git(up, {"commit", "-q", "-m", "one"});
    first_commit = trim(git(up, {"rev-parse", "HEAD"}));
    fill("second\n");
    write_file(up + "/empty.txt", "");
    write_file(up + "/run.sh", "#!/bin/sh\n");
    fs::permissions(up + "/run.sh", fs::perms(0755));
    fs::create_symlink("d00/f00.txt", up + "/link");
    // Above what is read ahead: streamed by the writer itself.
    std::string big;
    for (std::uint64_t i = 0; big.size() < (std::size_t(3) << 20); ++i) big += std::to_string(i * 7919) + "\n";
    write_file(up + "/d08/big.bin", big);
    write_file(up + "/d10/loose.txt", "stored loose\n");
    git(up, {"add", "."});
    git(up, {"commit", "-q", "-m", "two"});
    commit = trim(git(up, {"rev-parse", "HEAD"}));
    loose_blob = trim(git(up, {"rev-parse", "HEAD:d10/loose.txt"}));
    corrupt_blob = trim(git(up, {"rev-parse", "HEAD:" + file_name(6, 3)}));

    // The working copy: every object in one pack but one blob, which is
    // loose.
    template_wc = dir / "template";
    git(dir.path(), {"init", "-q", "template"});
    git(template_wc, {"symbolic-ref", "HEAD", "refs/heads/master"});
    const std::string pack = trim(shell(
        up, "git rev-list --objects master | grep -v " + loose_blob + " | git pack-objects -q " + template_wc +
                "/.git/objects/pack/pack"));
    ASSERT_EQ(pack.size(), 40u);
    pack_file = template_wc + "/.git/objects/pack/pack-" + pack + ".pack";
    write_file(template_wc + "/loose.txt", "stored loose\n");
    ASSERT_EQ(trim(git(template_wc, {"hash-object", "-w", "loose.txt"})), loose_blob);
    fs::remove(template_wc + "/loose.txt");
    loose_file = ".git/objects/" + loose_blob.substr(0, 2) + "/" + loose_blob.substr(2);
  }

  // Flips a byte inside the zlib data of the blob's pack entry.
  void corrupt(const std::string& wc) {
    const std::string index = pack_file.substr(0, pack_file.size() - 5) + ".idx";
    const std::string line = shell(wc, "git show-index < " + index + " | grep " + corrupt_blob);
    const std::uint64_t offset = std::stoull(line.substr(0, line.find(' ')));
    const std::string pack = wc + pack_file.substr(template_wc.size());
    std::fstream f(pack, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset + 12));
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x55);
    f.seekp(static_cast<std::streamoff>(offset + 12));
    f.write(&c, 1);
  }

  // A fresh copy of the template at one path (which failure texts name),
  // empty or checked out at the first commit, `before_plan` and
  // `after_plan` done to it around the plan, then reset to the second
  // commit with the given number of reading threads.
  outcome reset(bool from_first, unsigned threads, const std::function<void(const std::string&)>& before_plan,
                const std::function<void(const std::string&)>& after_plan) {
    fs::remove_all(work);
    fs::copy(template_wc, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::optional<object_hash> old_commit;
    if (from_first) {
      git(work, {"update-ref", "refs/heads/master", first_commit});
      git(work, {"reset", "-q", "--hard"});
      old_commit = testing::hash_of(first_commit);
    }
    if (before_plan) before_plan(work);
    auto opened = open_repository(work, {});
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return {};
    working_tree tree = *opened->working_tree();
    auto plan = plan_reset(*opened, tree, old_commit, testing::hash_of(commit));
    EXPECT_TRUE(plan) << plan.error().message();
    if (!plan) return {};
    if (after_plan) after_plan(work);
    const status done = merge_reset(*opened, tree, std::move(*plan), threads);
    return picture(work, done ? "done" : "failed: " + done.error().message());
  }

  temp_dir dir;
  const std::string work = dir / "wc";
  std::string template_wc;
  std::string pack_file;
  std::string commit;
  std::string first_commit;
  std::string loose_blob;
  std::string loose_file;
  std::string corrupt_blob;
};

TEST_F(MergeResetTest, ReadingAheadChangesNothingTheResetDoes) {
  struct failure_case {
    const char* name;
    std::function<void(const std::string&)> before_plan;
    std::function<void(const std::string&)> after_plan;
    // Into an empty working copy.
    bool completes;
  };
  const std::vector<failure_case> cases{
      {"complete", nullptr, nullptr, true},
      {"corrupt-blob", [&](const std::string& wc) { corrupt(wc); }, nullptr, false},
      {"blob-gone", nullptr, [&](const std::string& wc) { fs::remove(wc + "/" + loose_file); }, false},
      {"directory-in-the-way", nullptr,
       [](const std::string& wc) {
         fs::remove(wc + "/" + file_name(9, 4));
         write_file(wc + "/" + file_name(9, 4) + "/inside", "x\n");
       },
       false},
      {"file-where-a-directory-goes", nullptr,
       [](const std::string& wc) {
         fs::remove_all(wc + "/d11");
         write_file(wc + "/d11", "not a directory\n");
       },
       false},
      {"empty-directories-where-a-file-goes", nullptr,
       [](const std::string& wc) {
         fs::remove(wc + "/" + file_name(4, 7));
         fs::create_directories(wc + "/" + file_name(4, 7) + "/a/b");
       },
       true},
  };
  // Into an empty working copy (only additions), and from the first commit
  // (modifications and additions).
  for (const bool from_first : {false, true})
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(from_first);
    const outcome alone = reset(from_first, 0, c.before_plan, c.after_plan);
    // Every entry written records its file as git would.
    if (alone.status == "done") {
      EXPECT_EQ(entries_with_stale_stat_data(work), std::vector<std::string>{});
    }
    // (From the first commit, the empty directories stand where a modified
    // file is to be removed, and the reset fails there.)
    const bool completes = from_first ? std::string(c.name) == "complete" : c.completes;
    EXPECT_EQ(alone.status == "done", completes) << alone.status;
    // Files were written before the failure, and some follow it in order.
    EXPECT_GT(alone.files.size(), 60u);
    for (const unsigned threads : thread_counts) {
      SCOPED_TRACE(threads);
      const outcome ahead = reset(from_first, threads, c.before_plan, c.after_plan);
      EXPECT_EQ(ahead, alone) << differences(alone, ahead);
      // The completed reset is what git checks out.
      if (ahead.status == "done") {
        EXPECT_EQ(entries_with_stale_stat_data(work), std::vector<std::string>{});
        EXPECT_EQ(git(work, {"status", "--porcelain"}), "");
        git(work, {"fsck", "--no-progress"});
      }
    }
  }
}

}  // namespace
}  // namespace pull
