// The built pull binary against real upstream repositories made by git and
// served by git-upload-pack or a git daemon: what it prints, its exit status,
// and what it leaves in the working copy.
//
// The same table runs against pull.exe under Wine when the test support says
// so (scripts/wine-tests): the working copy is then named by its Windows path
// on drive Z:, and a local origin is reached through the Windows
// git-upload-pack relay, which forwards to a git daemon of the test's own.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_lines.hpp"
#include "support/git_daemon.hpp"
#include "support/pkt_framing.hpp"
#include "support/sockets.hpp"
#include "support/stat_data.hpp"
#include "support/test_support.hpp"
#include "support/wine.hpp"

namespace pull::testing {
namespace {

namespace fs = std::filesystem;

enum class transport { file_url, plain_path, daemon };
const std::vector<transport> every_transport{transport::file_url, transport::plain_path, transport::daemon};
const std::vector<transport> local_only{transport::file_url};

std::string transport_name(transport t) {
  switch (t) {
    case transport::file_url:
      return "FileUrl";
    case transport::plain_path:
      return "PlainPath";
    case transport::daemon:
      return "Daemon";
  }
  return "";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One change to a working tree: a regular or executable file with its
// content, a symbolic link with its target, or the removal of a path.
struct edit {
  enum kind_t { regular, executable, link, removal } kind;
  std::string path;
  std::string content;
};
edit file(std::string path, std::string content) { return {edit::regular, std::move(path), std::move(content)}; }
edit executable(std::string path, std::string content) {
  return {edit::executable, std::move(path), std::move(content)};
}
edit symlink(std::string path, std::string target) { return {edit::link, std::move(path), std::move(target)}; }
edit removed(std::string path) { return {edit::removal, std::move(path), ""}; }

void apply(const std::string& directory, const std::vector<edit>& edits) {
  for (const edit& e : edits) {
    const fs::path path = fs::path(directory) / e.path;
    fs::remove_all(path);
    switch (e.kind) {
      case edit::removal:
        // As `git rm` does: directories left empty go too.
        for (fs::path up = path.parent_path(); up != fs::path(directory) && fs::is_empty(up); up = up.parent_path()) {
          fs::remove(up);
        }
        break;
      case edit::link:
        fs::create_directories(path.parent_path());
        fs::create_symlink(e.content, path);
        break;
      case edit::regular:
      case edit::executable:
        write_file(path.string(), e.content);
        fs::permissions(path, e.kind == edit::executable ? fs::perms(0755) : fs::perms(0644));
        break;
    }
  }
}

enum class picture_kind {
  // Every entry with its mode, size and modification time: two equal
  // pictures mean nothing was made, removed or written in between.
  everything,
  // The working tree as a user sees it, with the files' bytes and the links'
  // targets; no ".git", and a nested repository is not entered.
  files,
};

// The entries below a directory, links not followed.
std::map<std::string, std::string> picture(const std::string& root, picture_kind kind) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string name = path.lexically_relative(root).string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
    if (kind == picture_kind::everything) {
      std::ostringstream stamp;
      stamp << std::oct << st.st_mode << std::dec << " " << st.st_size;
      // Every run makes and removes its lock file in the repository
      // directory, which so takes a new time.
      if (name != ".git") stamp << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
      entries[name] = stamp.str();
    } else if (S_ISDIR(st.st_mode)) {
      const bool nested = path_exists((path / ".git").string());
      if (name == ".git" || nested) it.disable_recursion_pending();
      if (name != ".git") entries[name] = nested ? "repository" : "dir";
    } else if (S_ISLNK(st.st_mode)) {
      entries[name] = "link " + fs::read_symlink(path).string();
    } else {
      entries[name] = ((st.st_mode & S_IXUSR) != 0 ? "executable " : "file ") + read_file(path.string());
    }
  }
  return entries;
}

std::map<std::string, std::string> without(std::map<std::string, std::string> entries,
                                           const std::vector<std::string>& prefixes) {
  std::erase_if(entries, [&](const auto& entry) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return entry.first == p || entry.first.starts_with(p + "/"); });
  });
  return entries;
}

// What a fetch may write although the pull is refused afterwards.
const std::vector<std::string> fetched_paths{".git/objects", ".git/refs/remotes", ".git/refs/tags"};

// The picture with the times of directories left out.
std::map<std::string, std::string> without_directory_times(std::map<std::string, std::string> entries) {
  for (auto& [name, stamp] : entries) {
    if (stamp.starts_with("40")) stamp = stamp.substr(0, stamp.rfind(' '));
  }
  return entries;
}

// `git status` shortened to "XY path" for changed entries, "? path" and
// "! path" for untracked and ignored ones, sorted.
std::vector<std::string> status_summary(const std::string& directory) {
  std::vector<std::string> summary;
  for (const std::string& line :
       lines(git(directory, {"status", "--porcelain=v2", "--untracked-files=all", "--ignored"}))) {
    if (line.starts_with("1 ")) {
      std::size_t at = 0;
      for (int field = 0; field < 8; ++field) at = line.find(' ', at) + 1;
      summary.push_back(line.substr(2, 2) + " " + line.substr(at));
    } else {
      summary.push_back(line);
    }
  }
  std::sort(summary.begin(), summary.end());
  return summary;
}

// The references of a repository below a prefix, as "<name after the
// prefix> <hash>".
std::vector<std::string> references(const std::string& all, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines(all)) {
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  // A clone's refs/remotes/origin/HEAD is its own, never fetched.
  std::erase_if(found, [](const std::string& r) { return r.starts_with("HEAD "); });
  return found;
}

std::string all_references(const std::string& directory) {
  return git(directory, {"for-each-ref", "--format=%(refname) %(objectname)"});
}

// The repositories of one run: a bare upstream, the working copy cloned
// from it that is pulled, and a second clone that pushes new commits.
struct world {
  temp_dir root;
  const std::string served = root / "served";  // what the daemon serves
  const std::string upstream = served + "/upstream.git";
  const std::string author = root / "author";
  const std::string wc = root / "wc";
  transport over;
  std::optional<git_daemon> daemon;
  // Under Wine: the daemon the git-upload-pack relay asks for a local origin.
  std::optional<git_daemon> relayed;
  std::uint16_t port = 0;  // the port of a git:// origin
  std::string cloned;      // the commit the working copy was cloned at
  // A remote that answers with fixed bytes: a scripted server for git://,
  // a stand-in git-upload-pack found first on PATH for a plain path.
  std::unique_ptr<scripted_server> scripted;
  std::string stand_in_directory;

  explicit world(transport t) : over(t) {
    fs::create_directories(served);
    git(root.path(), {"init", "-q", "--bare", upstream});
    git(root.path(), {"clone", "-q", upstream, author});
    if (over == transport::daemon) {
      daemon.emplace(served);
      port = daemon->port();
    } else if (under_wine()) {
      relayed.emplace(served, git_daemon::paths::as_given);
      ::setenv("PULL_TEST_DAEMON_PORT", std::to_string(relayed->port()).c_str(), 1);
    }
  }

  void clone_working_copy() {
    git(root.path(), {"clone", "-q", upstream, wc});
    set_origin(url_of("upstream.git"));
    cloned = trim(run({"git", "-C", wc, "rev-parse", "-q", "--verify", "HEAD"}).output);
  }

  // The URL of a repository in the served directory over this transport.
  std::string url_of(const std::string& name) const {
    switch (over) {
      case transport::file_url:
        return "file://" + served + "/" + name;
      case transport::plain_path:
        return os_path(served + "/" + name);
      case transport::daemon:
        return daemon->url(name);
    }
    return "";
  }

  void set_origin(const std::string& url) const { git(wc, {"remote", "set-url", "origin", url}); }

  // Commits the edits in the author's clone and pushes them upstream.
  void push(const std::string& message, const std::vector<edit>& edits) const {
    commit(author, message, edits);
    git(author, {"push", "-q", "origin", "HEAD"});
  }

  void commit(const std::string& directory, const std::string& message, const std::vector<edit>& edits) const {
    apply(directory, edits);
    git(directory, {"add", "-A", "--force"});
    git(directory, {"commit", "-q", "--allow-empty", "-m", message});
  }

  std::string hash(const std::string& directory, const std::string& name) const {
    return trim(git(directory, {"rev-parse", name}));
  }
};

// Points origin at a scripted server on 127.0.0.1 that answers the daemon
// request with the bytes made for the world as it stands.
std::function<void(world&)> scripted_origin(std::function<std::string(const world&)> reply) {
  return [=](world& w) {
    w.scripted = std::make_unique<scripted_server>(reply(w));
    w.set_origin("git://127.0.0.1:" + std::to_string(w.scripted->port()) + "/upstream.git");
  };
}

// A commit made byte for byte, whose author and message hold terminal
// controls, pushed upstream as the new master.
void push_commit_with_controls(world& w) {
  const std::string head = w.hash(w.author, "HEAD");
  const std::string text = "tree " + w.hash(w.author, "HEAD^{tree}") + "\nparent " + head +
                           "\nauthor Ev\x1b[8me <eve@example.com> 1700000000 +0100\n"
                           "committer C <c@example.com> 1700000000 +0100\n\n"
                           "hostile\x1b[2J\x1b[H\rcommit 0000 \xC2\x9B" "31m\x1b]8;;http://x\x07link\x1b]8;;\x07\n";
  const std::string commit =
      trim(run({"sh", "-c", "printf '%s' \"$1\" | git hash-object -t commit -w --stdin", "sh", text}, w.author).output);
  git(w.author, {"push", "-q", "origin", commit + ":refs/heads/master"});
}

// A commit with the given message, by the helper's author, pushed upstream
// as the new master.
void push_commit_with_message(world& w, const std::string& message) {
  const std::string text = "tree " + w.hash(w.author, "HEAD^{tree}") + "\nparent " + w.hash(w.author, "HEAD") +
                           "\nauthor A U Thor <author@example.com> 1700000000 +0100\n"
                           "committer C O Mitter <committer@example.com> 1700000000 +0100\n\n" + message;
  const std::string commit =
      trim(run({"sh", "-c", "printf '%s' \"$1\" | git hash-object -t commit -w --stdin", "sh", text}, w.author).output);
  git(w.author, {"push", "-q", "origin", commit + ":refs/heads/master"});
}

// An advertisement of the cloned commit as HEAD and master, and of the same
// commit under each of the further names.
std::function<std::string(const world&)> advertising(std::vector<std::string> names) {
  return [=](const world& w) {
    std::string reply = pkt(w.cloned + " HEAD" + std::string(1, '\0') + "symref=HEAD:refs/heads/master\n") +
                        pkt(w.cloned + " refs/heads/master\n");
    for (const std::string& name : names) reply += pkt(w.cloned + " " + name + "\n");
    return reply + "0000";
  };
}

void first_commit(world& w) {
  w.push("first", {file("a.txt", "alpha\n"), file("nested/deeper/only.txt", "deep\n"), file("dir/tracked.txt", "t\n")});
}

void second_commit(world& w) { w.push("second", {file("new.txt", "new\n")}); }

// A repository of its own with one commit, to be added as a submodule.
void add_submodule(world& w) {
  const std::string sub = w.root / "sub";
  git(w.root.path(), {"init", "-q", sub});
  w.commit(sub, "sub first", {file("inside.txt", "inside\n")});
  git(w.author, {"submodule", "add", "-q", sub, "sub"});
}

// A commit whose tree holds a name that must never be written, next to a
// harmless file, pushed upstream as the new master; the entry is a file with
// the given content, or of another mode.
std::function<void(world&)> hostile(const std::string& name, bool in_subdirectory, const std::string& content = "evil\n",
                                    const std::string& mode = "100644") {
  return [=](world& w) {
    const auto piped = [&](const std::string& command, const std::string& input) {
      return trim(run({"sh", "-c", "printf '%s' \"$1\" | " + command, "sh", input}, w.author).output);
    };
    const std::string blob = piped("git hash-object -w --stdin", content);
    const auto tree = [&](const std::string& listing) { return piped("git mktree", listing); };
    const std::string evil = mode + " blob " + blob + "\t" + name + "\n";
    const std::string harmless = "100644 blob " + blob + "\ta.txt\n";
    const std::string root = tree(harmless + (in_subdirectory ? "040000 tree " + tree(evil) + "\tdir\n" : evil));
    const std::string commit = trim(git(w.author, {"commit-tree", root, "-p", "HEAD", "-m", "hostile"}));
    git(w.author, {"push", "-q", "origin", commit + ":refs/heads/master"});
  };
}


// Runs a shell script in a directory with the input on its standard input.
std::string shell(const std::string& directory, const std::string& script, const std::string& input = "") {
  return run({"sh", "-c", "printf '%s' \"$1\" | { " + script + "; }", "sh", input}, directory).output;
}

// A tree object written as it stands, without git's checks: entries of
// "<octal mode> <name>" and the hash in hexadecimal.
std::string literal_tree(const world& w, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string bytes;
  for (const auto& [mode_and_name, hex] : entries) {
    bytes += mode_and_name;
    bytes.push_back('\0');
    for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  const std::string file = w.root / "literal-tree";
  write_file(file, bytes);
  return trim(git(w.author, {"hash-object", "--literally", "-t", "tree", "-w", file}));
}

// Pushes a commit of the tree, on top of the author's HEAD, as the new master.
void push_tree(world& w, const std::string& tree, const std::string& message) {
  const std::string commit = trim(git(w.author, {"commit-tree", tree, "-p", "HEAD", "-m", message}));
  git(w.author, {"push", "-q", "origin", commit + ":refs/heads/master"});
}

std::string blob_of(const world& w, const std::string& content) {
  return trim(shell(w.author, "git hash-object -w --stdin", content));
}

// A commit whose tree holds an entry of a mode nothing can create, beside a
// harmless file.
void push_unknown_mode(world& w) {
  const std::string blob = blob_of(w, "evil\n");
  push_tree(w, literal_tree(w, {{"100644 a.txt", blob}, {"100777 tool", blob}}), "unknown mode");
}

// A commit whose tree holds a link "d" and a directory "d".
void push_duplicate_name(world& w) {
  const std::string blob = blob_of(w, "a.txt");
  const std::string inner = literal_tree(w, {{"100644 x", blob}});
  push_tree(w, literal_tree(w, {{"100644 a.txt", blob}, {"120000 d", blob}, {"40000 d", inner}}), "duplicate name");
}

constexpr int deep_levels = 2100;

// A commit holding one file below 2,100 nested directories "a".
void push_deep_tree(world& w) {
  std::string path;
  for (int i = 0; i < deep_levels; ++i) path += "a/";
  path += "f";
  const std::string base = w.hash(w.author, "HEAD");
  const std::string script = "commit refs/heads/master\ncommitter C O Mitter <c@example.com> 1700000000 +0100\n"
                             "data 4\ndeep\nfrom " + base + "\nM 100644 inline " + path + "\ndata 2\nd\n\n";
  shell(w.author, "git fast-import --quiet", script);
  git(w.author, {"push", "-q", "-f", "origin", "master"});
}

// The first path of the deep tree that can't stand below the working copy.
std::string first_too_long(const world& w) {
  // The longest full path the system's file calls take: Windows's under Wine.
  const std::size_t longest = under_wine() ? 259 : 4095;
  const std::string base = os_path(w.wc);
  std::string path = "a";
  while (base.size() + 1 + path.size() <= longest) path += "/a";
  return path;
}

// Two new upstream commits, served by a remote that leaves out one object
// the new history needs: its pack is built with `git pack-objects` from the
// objects of the new commits less that one.
std::function<void(world&)> leaving_out(const std::string& omitted_name) {
  return [=](world& w) {
    w.push("second", {file("new.txt", "new\n")});
    w.push("third", {file("more.txt", "more\n")});
    const std::string head = w.hash(w.upstream, "HEAD");
    const std::string omitted = w.hash(w.upstream, omitted_name);
    std::string listed;
    for (const std::string& line : lines(git(w.upstream, {"rev-list", "--objects", w.cloned + ".." + head}))) {
      const std::string object = line.substr(0, 40);
      if (object != omitted) listed += object + "\n";
    }
    const std::string pack = shell(w.upstream, "git pack-objects --stdout -q", listed);
    const std::string reply = pkt(head + " HEAD" + std::string(1, '\0') + "\n") +
                              pkt(head + " refs/heads/master\n") + "0000" + pkt("NAK\n") + pack;
    if (w.over == transport::daemon) {
      w.scripted = std::make_unique<scripted_server>(reply);
      w.set_origin("git://127.0.0.1:" + std::to_string(w.scripted->port()) + "/upstream.git");
    } else {
      write_file(w.root / "reply", reply);
      w.stand_in_directory = w.root / "stand-in";
      fs::create_directories(w.stand_in_directory);
      const std::string program = w.stand_in_directory + "/git-upload-pack";
      write_file(program, "#!/bin/sh\ncat '" + (w.root / "reply") + "'\nexec cat >/dev/null\n");
      fs::permissions(program, fs::perms(0755));
    }
  };
}

// A working copy cloned two commits deep, whose upstream then moves on.
void clone_shallow(world& w) {
  fs::remove_all(w.wc);
  git(w.root.path(), {"clone", "-q", "--depth", "2", "file://" + w.upstream, w.wc});
  w.set_origin(w.url_of("upstream.git"));
  w.cloned = w.hash(w.wc, "HEAD");
  w.push("fourth", {file("new.txt", "new\n"), file("a.txt", "changed\n")});
}

// Entries of merge stages for a.txt, as a conflicted merge leaves them.
void stage_conflict(world& w) {
  const std::string base = w.hash(w.wc, "HEAD:a.txt");
  shell(w.wc, "git update-index --index-info",
        "0 0000000000000000000000000000000000000000\ta.txt\n100644 " + base + " 1\ta.txt\n100644 " + base +
            " 2\ta.txt\n");
}

// A commit whose ".gitignore" leaves out everything at the top but one
// directory, its files added with force (as in Debian's kernel tree).
void ignoring_all_but_debian(world& w) {
  w.push("first", {file(".gitignore", "/*\n!/debian/\n"), file("a.txt", "alpha\n"), file("gone.txt", "g\n"),
                   file("src/main.c", "v1\n"), file("debian/rules", "r1\n")});
}

// What the pull writes: everything (it succeeds), only what a fetch writes
// (refused after fetching), only a pack (refused before any reference
// moves), nothing at all, or nothing that stays (a temporary file came and
// went, so only directory times differ).
enum class effect { moves, fetch_only, pack_only, nothing, nothing_kept, moves_like_author };

const auto nothing_more = [](world&) {};

struct scenario {
  const char* name;
  std::function<void(world&)> start = first_commit;    // before the working copy is cloned
  std::function<void(world&)> arrange = nothing_more;  // after it was cloned
  // The text of the error line, "{port}" standing for the port of a git://
  // origin; none when the pull succeeds onto the upstream's HEAD.
  std::string failure = "";
  effect writes = effect::moves;
  // After a successful pull: the working-tree entries where the working copy
  // differs from the author's clone of the same commit, with what it holds
  // there (none: it lacks the entry), and the `git status` summary.
  std::map<std::string, std::optional<std::string>> kept = {};
  std::vector<std::string> status = {};
  std::function<void(const world&)> also = {};
  std::vector<transport> over = every_transport;
  // What a successful pull prints after the blue line, given the remote's
  // HEAD, where the author's commit is not described plainly.
  std::function<std::string(const world&, const std::string&)> printed = {};
  bool fsck_clean = true;  // false where fsck rightly objects to what the scenario made
  // After a successful pull: the working copy equals an identical copy that
  // `git pull --ff-only` brought up to date, instead of the author's clone.
  bool like_git = false;
  // Under Wine: why the scenario is skipped there, for what Wine cannot show.
  const char* not_under_wine = nullptr;
  // Where Windows is meant to differ: its error text and what it writes.
  std::optional<std::string> windows_failure = {};
  std::optional<effect> windows_writes = {};
};

const std::vector<transport> path_and_daemon{transport::plain_path, transport::daemon};

const char* const wine_makes_no_links =
    "Wine's CreateSymbolicLinkW creates nothing and reports success, so a link in the commit can't be shown";

// A commit that renames a file, changing only letter case and the content.
std::function<void(world&)> renamed_in_case(const std::string& from, const std::string& to) {
  return [=](world& w) { w.push("rename", {removed(from), file(to, "renamed\n")}); };
}

// clang-format off
std::vector<scenario> scenarios() {
  return {
      {.name = "FastForwardOverSeveralCommits",
       .arrange = [](world& w) {
         w.push("second", {file("new.txt", "new\n"), file("a.txt", "alpha\nbeta\n")});
         w.push("third", {removed("nested/deeper/only.txt"), executable("tool.sh", "#!/bin/sh\necho hi\n"),
                          symlink("link", "a.txt")});
         w.push("fourth", {file("dir/more/deep.txt", "d\n"), executable("dir/tracked.txt", "t\n")});
       },
       // Only the emptied parent directory goes, not the one above it.
       .kept = {{"nested", "dir"}}, .not_under_wine = wine_makes_no_links},
      {.name = "FastForwardWithExecutableFile",
       .arrange = [](world& w) {
         w.push("second", {file("new.txt", "new\n"), executable("tool.sh", "#!/bin/sh\necho hi\n")});
         w.push("third", {removed("nested/deeper/only.txt"), file("dir/more/deep.txt", "d\n")});
       },
       .kept = {{"nested", "dir"}}},
      // On a file system that ignores case the old name goes before the new
      // one is written, whichever sorts first.
      {.name = "LetterCaseRenameNewNameFirst",
       .start = [](world& w) { w.push("first", {file("foo.txt", "foo\n"), file("a.txt", "alpha\n")}); },
       .arrange = renamed_in_case("foo.txt", "Foo.txt")},
      {.name = "LetterCaseRenameNewNameLast",
       .start = [](world& w) { w.push("first", {file("Bar.txt", "bar\n"), file("a.txt", "alpha\n")}); },
       .arrange = renamed_in_case("Bar.txt", "bar.txt")},
      {.name = "LetterCaseRenameOfADirectory",
       .arrange = [](world& w) {
         w.push("rename", {removed("dir/tracked.txt"), file("Dir/tracked.txt", "t\n"), file("Dir/more.txt", "m\n")});
       }},
      {.name = "LetterCaseClash",
       .arrange = [](world& w) { w.push("clash", {file("docs/README", "upper\n"), file("docs/readme", "lower\n")}); },
       .windows_failure = "paths \"docs/README\" and \"docs/readme\" differ only in letter case",
       .windows_writes = effect::fetch_only},
      // Names and lengths as Windows takes them: a console device is
      // refused; a path is measured in UTF-16 units, one to a Cyrillic letter.
      {.name = "TreeNamingTheConsoleInput",
       .arrange = [](world& w) { w.push("console", {file("CONIN$", "in\n")}); },
       .over = local_only, .windows_failure = "invalid path \"CONIN$\" in commit tree",
       .windows_writes = effect::fetch_only},
      {.name = "CyrillicPathLongerInBytesThanWindowsCounts",
       .arrange = [](world& w) {
         std::string word;
         for (int i = 0; i < 60; ++i) word += "\xd0\x96";
         w.push("cyrillic", {file(word + "/" + word + "/" + word, "deep\n")});
       },
       .over = local_only},
      {.name = "NothingNew", .failure = "already up-to-date", .writes = effect::nothing},
      {.name = "LocalBranchAhead",
       .arrange = [](world& w) { w.commit(w.wc, "local", {file("local.txt", "mine\n")}); },
       .failure = "already up-to-date", .writes = effect::nothing},
      {.name = "LocalBranchAheadWhileAnotherBranchMoved",
       .arrange = [](world& w) {
         w.commit(w.wc, "local", {file("local.txt", "mine\n")});
         git(w.author, {"push", "-q", "origin", "HEAD:refs/heads/side"});
       },
       .failure = "non-fast-forward update", .writes = effect::fetch_only, .over = local_only},
      {.name = "Diverged",
       .arrange = [](world& w) {
         w.commit(w.wc, "local", {file("local.txt", "mine\n")});
         second_commit(w);
       },
       .failure = "non-fast-forward update", .writes = effect::fetch_only},
      {.name = "UnbornBranch", .start = nothing_more, .arrange = first_commit},
      {.name = "DetachedHead",
       .arrange = [](world& w) {
         git(w.wc, {"checkout", "-q", "--detach"});
         second_commit(w);
       },
       .also = [](const world& w) {
         EXPECT_EQ(read_file(w.wc + "/.git/HEAD"), w.hash(w.upstream, "HEAD") + "\n");
         EXPECT_EQ(w.hash(w.wc, "refs/heads/master"), w.cloned);
       },
       .over = local_only},
      {.name = "LocalBranchNamedOtherwise",
       .arrange = [](world& w) {
         git(w.wc, {"checkout", "-q", "-b", "mine"});
         second_commit(w);
       },
       .also = [](const world& w) {
         EXPECT_EQ(read_file(w.wc + "/.git/HEAD"), "ref: refs/heads/mine\n");
         EXPECT_EQ(w.hash(w.wc, "refs/heads/master"), w.cloned);
       },
       .over = local_only},
      {.name = "HeadOutsideTheBranches",
       .arrange = [](world& w) {
         git(w.wc, {"symbolic-ref", "HEAD", "refs/remotes/origin/master"});
         second_commit(w);
       },
       .failure = "invalid HEAD target should be a branch, found hash-reference", .writes = effect::fetch_only,
       .over = local_only, .fsck_clean = false},
      {.name = "UnstagedChange",
       .arrange = [](world& w) {
         apply(w.wc, {file("a.txt", "edited\n")});
         second_commit(w);
       },
       .failure = "worktree contains unstaged changes", .writes = effect::fetch_only, .over = local_only},
      {.name = "StagedChange",
       .arrange = [](world& w) {
         apply(w.wc, {file("a.txt", "staged\n")});
         git(w.wc, {"add", "a.txt"});
         second_commit(w);
       },
       .failure = "worktree contains staged changes", .writes = effect::fetch_only, .over = local_only},
      {.name = "StagedNewFile",
       .arrange = [](world& w) {
         apply(w.wc, {file("staged.txt", "staged\n")});
         git(w.wc, {"add", "staged.txt"});
         second_commit(w);
       },
       .failure = "worktree contains staged changes", .writes = effect::fetch_only, .over = local_only},
      {.name = "StagedChangeThatTheCommitCarries",
       .arrange = [](world& w) {
         apply(w.wc, {file("a.txt", "beta\n")});
         git(w.wc, {"add", "a.txt"});
         w.push("second", {file("a.txt", "beta\n")});
       },
       .over = local_only},
      {.name = "UntrackedFileWithOtherContent",
       .arrange = [](world& w) {
         apply(w.wc, {file("new.txt", "mine\n")});
         second_commit(w);
       },
       .failure = "untracked file would be overwritten: new.txt", .writes = effect::fetch_only, .over = local_only},
      // Every file of the copy is another inode, changed now; the entries
      // the pull keeps record the files as they are.
      {.name = "CopiedWorkingCopy",
       .arrange = [](world& w) {
         ASSERT_EQ(run({"cp", "-a", w.wc, w.wc + ".copy"}).exit_status, 0);
         fs::remove_all(w.wc);
         fs::rename(w.wc + ".copy", w.wc);
         second_commit(w);
       },
       .over = local_only},
      {.name = "FileReplacedByOneOfTheSameContent",
       .arrange = [](world& w) {
         fs::remove(w.wc + "/a.txt");
         apply(w.wc, {file("a.txt", "alpha\n")});
         second_commit(w);
       },
       .over = local_only},
      {.name = "UntrackedFileWithTheSameContent",
       .arrange = [](world& w) {
         apply(w.wc, {file("new.txt", "new\n")});
         second_commit(w);
       },
       .over = local_only},
      {.name = "UntrackedFileWhereTheCommitPutsADirectory",
       .arrange = [](world& w) {
         apply(w.wc, {file("new", "mine\n")});
         w.push("second", {file("new/inner.txt", "inner\n")});
       },
       .failure = "untracked file would be overwritten: new", .writes = effect::fetch_only, .over = local_only},
      {.name = "UntrackedFileWhereTheCommitPutsAFileAbove",
       .arrange = [](world& w) {
         apply(w.wc, {file("new/inner.txt", "mine\n")});
         w.push("second", {file("new", "theirs\n")});
       },
       .failure = "untracked file would be overwritten: new/inner.txt", .writes = effect::fetch_only,
       .over = local_only},
      {.name = "UntrackedFilesOutOfTheWayStay",
       .arrange = [](world& w) {
         apply(w.wc, {file("dir/untracked.txt", "u\n"), file("loose.txt", "l\n")});
         w.push("second", {removed("dir/tracked.txt"), file("a.txt", "changed\n")});
       },
       .kept = {{"dir", "dir"}, {"dir/untracked.txt", "file u\n"}, {"loose.txt", "file l\n"}},
       .status = {"? dir/untracked.txt", "? loose.txt"},
       .over = local_only},
      // Ignore rules decide only for untracked paths: a tracked file that
      // they match is written and removed as the commit says, and one that
      // the user changed counts as a change. An untracked file that they
      // match is kept like any other.
      {.name = "IgnoredTrackedFileChangedLocally", .start = ignoring_all_but_debian,
       .arrange = [](world& w) {
         apply(w.wc, {file("src/main.c", "mine\n")});
         w.push("second", {file("a.txt", "beta\n")});
       },
       .failure = "worktree contains unstaged changes", .writes = effect::fetch_only, .over = local_only},
      {.name = "IgnoredUntrackedFileWhereTheCommitAddsOne", .start = ignoring_all_but_debian,
       .arrange = [](world& w) {
         apply(w.wc, {file("fresh.txt", "mine\n")});
         w.push("second", {file("fresh.txt", "theirs\n")});
       },
       .failure = "untracked file would be overwritten: fresh.txt", .writes = effect::fetch_only, .over = local_only},
      {.name = "IgnoredUntrackedFileWhereTheCommitPutsADirectory", .start = ignoring_all_but_debian,
       .arrange = [](world& w) {
         apply(w.wc, {file("build", "mine\n")});
         w.push("second", {file("build/inner.txt", "theirs\n")});
       },
       .failure = "untracked file would be overwritten: build", .writes = effect::fetch_only, .over = local_only},
      {.name = "IgnoredUntrackedFileWhereTheCommitPutsAFileAbove", .start = ignoring_all_but_debian,
       .arrange = [](world& w) {
         apply(w.wc, {file("out/x.o", "mine\n")});
         w.push("second", {file("out", "theirs\n")});
       },
       .failure = "untracked file would be overwritten: out/x.o", .writes = effect::fetch_only, .over = local_only},
      {.name = "IgnoredUntrackedFileWithTheSameContent", .start = ignoring_all_but_debian,
       .arrange = [](world& w) {
         apply(w.wc, {file("fresh.txt", "fresh\n")});
         w.push("second", {file("fresh.txt", "fresh\n")});
       },
       .over = local_only},
      {.name = "SubmoduleAdded",
       .arrange = [](world& w) {
         add_submodule(w);
         w.push("submodule", {});
       },
       .kept = {{"sub", "dir"}},
       // As git does, the entry records the directory made.
       .also = [](const world& w) {
         EXPECT_EQ(git(w.wc, {"ls-files", "--debug", "sub"}).find("ctime: 0:0"), std::string::npos);
       },
       .over = local_only},
      {.name = "SubmoduleDropped",
       .start = [](world& w) {
         first_commit(w);
         add_submodule(w);
         w.push("submodule", {});
       },
       .arrange = [](world& w) {
         git(w.wc, {"submodule", "update", "-q", "--init"});
         git(w.author, {"rm", "-q", "sub"});
         w.push("drop submodule", {});
       },
       .kept = {{"sub", "repository"}},
       .status = {"? sub/"},
       .over = local_only},
      {.name = "TreeNamingGitDirectory", .arrange = hostile(".git", false),
       .failure = "invalid path \".git\" in commit tree", .writes = effect::fetch_only, .over = local_only,
       .fsck_clean = false},
      {.name = "TreeNamingParentDirectory", .arrange = hostile("..", true),
       .failure = "invalid path \"dir/..\" in commit tree", .writes = effect::fetch_only, .over = local_only,
       .fsck_clean = false},
      {.name = "TreeNameWithBackslash", .arrange = hostile("a\\b", false),
       .failure = "invalid path \"a\\\\b\" in commit tree", .writes = effect::fetch_only, .over = local_only,
       .fsck_clean = false},
      {.name = "TreeNamingGitDirectoryInUpperCase", .arrange = hostile(".GIT", false),
       .failure = "invalid path \".GIT\" in commit tree", .writes = effect::fetch_only, .over = local_only,
       .fsck_clean = false},
      {.name = "TreeNamingGitDirectoryWithTrailingDots", .arrange = hostile(".git. .", true),
       .failure = "invalid path \"dir/.git. .\" in commit tree", .writes = effect::fetch_only, .over = local_only,
       .fsck_clean = false},
      {.name = "TreeNamingGitDirectoryByItsShortName", .arrange = hostile("GIT~1", true),
       .failure = "invalid path \"dir/GIT~1\" in commit tree", .writes = effect::fetch_only, .over = local_only,
       .fsck_clean = false},
      {.name = "TreeNamingGitDirectoryWithAStreamSuffix", .arrange = hostile(".git::$INDEX_ALLOCATION", false),
       .failure = "invalid path \".git::$INDEX_ALLOCATION\" in commit tree", .writes = effect::fetch_only,
       .over = local_only, .fsck_clean = false},
      {.name = "GitmodulesAsALink", .arrange = hostile(".gitmodules", false, "a.txt", "120000"),
       .failure = "invalid path \".gitmodules\" in commit tree", .writes = effect::fetch_only, .over = local_only,
       .fsck_clean = false},
      {.name = "SubmodulePathNamingGitDirectory",
       .arrange = hostile(".gitmodules", false, "[submodule \"x\"]\n\tpath = .GIT\n\turl = ../x\n"),
       .failure = "invalid submodule path \".GIT\"", .writes = effect::fetch_only, .over = local_only,
       .fsck_clean = false},
      {.name = "SubmoduleNameThatClimbs",
       .arrange = hostile(".gitmodules", false, "[submodule \"../../hooks\"]\n\tpath = x\n\turl = ../x\n"),
       .failure = "submodule name \"../../hooks\" has a \"..\" element", .writes = effect::fetch_only,
       .over = local_only, .fsck_clean = false},
      // A record with a URL and such a path is dropped as the configuration
      // is read; one without a URL stays.
      {.name = "SubmodulePathThatClimbs",
       .arrange = hostile(".gitmodules", false, "[submodule \"x\"]\n\tpath = a/../../x\n"),
       .failure = "chroot boundary crossed", .writes = effect::fetch_only, .over = local_only, .fsck_clean = false},
      {.name = "SubmodulePathWithAParentElement",
       .arrange = hostile(".gitmodules", false, "[submodule \"x\"]\n\tpath = a/../x\n\turl = ../x\n"),
       .failure = "invalid submodule path \"a/../x\"", .writes = effect::fetch_only, .over = local_only},
      // An initialised submodule without a repository, whose path runs
      // through a link: nothing of its repository is made, here or there.
      {.name = "SubmodulePathThroughALink",
       .start = [](world& w) {
         w.push("first", {file("a.txt", "alpha\n"), symlink("lnk", "../elsewhere"),
                          file(".gitmodules", "[submodule \"sub\"]\n\tpath = lnk/sub\n\turl = ../sub\n")});
       },
       .arrange = [](world& w) {
         fs::create_directories(w.root / "elsewhere");
         git(w.wc, {"config", "submodule.sub.url", "../sub"});
         second_commit(w);
       },
       .failure = "path \"lnk/sub/.git\" is beyond a symbolic link", .writes = effect::fetch_only,
       .also = [](const world& w) { EXPECT_TRUE(fs::is_empty(w.root / "elsewhere")); },
       .over = local_only, .not_under_wine = wine_makes_no_links},
      {.name = "RemoteNotFound",
       .arrange = [](world& w) { git(w.wc, {"remote", "remove", "origin"}); },
       .failure = "remote not found", .writes = effect::nothing, .over = local_only},
      {.name = "OriginPointingNowhere",
       .arrange = [](world& w) { w.set_origin(w.url_of("missing.git")); },
       .failure = "repository not found", .writes = effect::nothing},
      {.name = "DaemonRefusesARepositoryOutsideItsDirectory",
       .arrange = [](world& w) {
         git(w.root.path(), {"clone", "-q", "--bare", w.upstream, w.root / "hidden.git"});
         w.set_origin(w.daemon->url("../hidden.git"));
       },
       .failure = "repository not found", .writes = effect::nothing, .over = {transport::daemon}},
      {.name = "DaemonPortClosed",
       .arrange = [](world& w) {
         w.port = free_port();
         w.set_origin("git://127.0.0.1:" + std::to_string(w.port) + "/upstream.git");
       },
       .failure = "dial tcp 127.0.0.1:{port}: Connection refused", .writes = effect::nothing,
       .over = {transport::daemon},
       // The reason in the system's own words, as Wine gives them.
       .windows_failure = "dial tcp 127.0.0.1:{port}: Connection refused."},
      {.name = "OriginThatReadsAsAnOption",
       .arrange = [](world& w) { git(w.wc, {"config", "--", "remote.origin.url", "--upload-pack=touch ran"}); },
       .failure = "strange pathname \"--upload-pack=touch ran\" blocked", .writes = effect::nothing,
       .also = [](const world&) { EXPECT_FALSE(path_exists("ran")); },
       .over = local_only},
      {.name = "OriginOf50000Bytes",
       .arrange = [](world& w) { git(w.wc, {"config", "--", "remote.origin.url", "-" + std::string(49'999, 'a')}); },
       .failure = "strange pathname \"-" + std::string(49'999, 'a') + "\" blocked", .writes = effect::nothing,
       .over = local_only},
      {.name = "DaemonPathWithNul",
       .arrange = [](world& w) { w.set_origin(w.daemon->url("upstream.git%00host=evil")); },
       .failure = "strange pathname \"/upstream.git\\x00host=evil\" blocked", .writes = effect::nothing,
       .over = {transport::daemon}},
      // Names that git's own fetch ignores are ignored, never written.
      {.name = "RemoteReferenceNamesBreakingGitsRules",
       .arrange = scripted_origin(advertising({"refs/heads/master.lock", "refs/heads/\x1b[2Jevil", "refs/heads/a..b",
                                               "refs/heads/x@{1}", "refs/heads/.hidden", "refs/heads/trailing.",
                                               "refs/heads/a//b", "refs/heads/a~1", "refs/tags/v1.lock"})),
       .failure = "already up-to-date", .writes = effect::nothing, .over = local_only},
      // Text from the remote and the repository reaches the terminal with
      // its controls escaped.
      {.name = "ErrLineWithTerminalControls",
       .arrange = scripted_origin([](const world&) {
         return pkt("ERR \x1b]8;;http://evil\x07here\x1b]8;;\x07\x1b[1A\x1b[2K\rcommit 0000\n");
       }),
       .failure = "pkt-line 1: invalid hash text: invalid hexadecimal digit U+0052 'R' (ERR \\x1b]8;;http://evil\\x07here\\x1b]8;;\\x07\\x1b[1A\\x1b[2K\\x0dcommit 0000)",
       .writes = effect::nothing, .over = local_only},
      {.name = "BandThreeMessageWithTerminalControls",
       .arrange = scripted_origin([](const world&) {
         return pkt(std::string(40, 'b') + " HEAD" + std::string(1, '\0') + "side-band-64k symref=HEAD:refs/heads/master\n") +
                pkt(std::string(40, 'b') + " refs/heads/master\n") + "0000" + pkt("NAK\n") +
                pkt("\x03" "fatal \x1b[31mred\xC2\x9B" "2J\x7f") + "0000" ;
       }),
       .failure = "unexpected error: fatal \\x1b[31mred\\u009b2J\\x7f", .writes = effect::nothing_kept,
       .over = local_only},
      {.name = "CommitWithTerminalControls",
       .arrange = push_commit_with_controls,
       .over = local_only,
       .printed = [](const world&, const std::string& head) {
         return "commit " + head + "\nAuthor: Ev\\x1b[8me <eve@example.com>\nDate:   Tue Nov 14 23:13:20 2023 +0100\n\n"
                "    hostile\\x1b[2J\\x1b[H\\x0dcommit 0000 \\u009b31m\\x1b]8;;http://x\\x07link\\x1b]8;;\\x07\n\n\n";
       }},
      // A carriage return before a line feed ends a line as the line feed
      // does; one anywhere else is shown escaped.
      {.name = "CommitWithCrLfLineEnds",
       .arrange = [](world& w) { push_commit_with_message(w, "subject\r\n\r\nbody with\r a return\r\n"); },
       .over = local_only,
       .printed = [](const world&, const std::string& head) {
         return "commit " + head + "\nAuthor: A U Thor <author@example.com>\nDate:   Tue Nov 14 23:13:20 2023 +0100\n\n"
                "    subject\r\n    \r\n    body with\\x0d a return\r\n\n\n";
       }},
      // A "symref" value without its colon.
      {.name = "SymrefValueWithoutAColon",
       .arrange = scripted_origin([](const world& w) {
         return pkt(w.cloned + " HEAD" + std::string(1, '\0') + "symref=HEAD\n") + pkt(w.cloned + " refs/heads/master\n") +
                "0000";
       }),
       .failure = "unexpected client error: bad number of `:` in symref value (\"HEAD\")", .writes = effect::nothing,
       .over = local_only},
      // Nothing is fetched, so the remote's HEAD names a commit the store
      // does not hold.
      {.name = "RemoteWithoutFetchRefspec",
       .arrange = [](world& w) {
         git(w.wc, {"config", "--unset-all", "remote.origin.fetch"});
         second_commit(w);
       },
       .failure = "object not found", .writes = effect::nothing},
      {.name = "TagsFollowed",
       .start = [](world& w) {
         first_commit(w);
         git(w.author, {"tag", "moving"});
         git(w.author, {"push", "-q", "origin", "--tags"});
       },
       .arrange = [](world& w) {
         second_commit(w);
         git(w.author, {"tag", "-a", "-m", "release", "v1"});
         git(w.author, {"tag", "light", "HEAD~1"});
         git(w.author, {"tag", "-f", "moving"});
         git(w.author, {"push", "-q", "-f", "origin", "--tags"});
       }},
      // The fetch wrote a tag, so the branch is written again with the
      // commit it already names.
      // What a pull must find out before anything moves, each row over a
      // plain path and git://: either the result of `git pull --ff-only` on
      // an identical copy, or a refusal that leaves everything as it was.
      {.name = "DirectoryReplacedByAFile",
       .start = [](world& w) { w.push("first", {file("a.txt", "alpha\n"), file("dir/sub/deep.txt", "deep\n")}); },
       .arrange = [](world& w) { w.push("second", {removed("dir/sub/deep.txt"), file("dir", "a file now\n")}); },
       .over = path_and_daemon, .like_git = true},
      {.name = "FileReplacedByADirectory",
       .arrange = [](world& w) { w.push("second", {removed("a.txt"), file("a.txt/inner/deep.txt", "inner\n")}); },
       .over = path_and_daemon, .like_git = true},
      // The emptied directory goes, and is made again for the file below it.
      {.name = "ParentRemovedAndMadeAgain",
       .arrange = [](world& w) {
         w.push("second", {removed("nested/deeper/only.txt"), file("nested/deeper/z/new.txt", "new\n")});
       },
       .over = path_and_daemon, .like_git = true},
      {.name = "DeepNewDirectories",
       .arrange = [](world& w) {
         w.push("second", {file("n1/n2/n3/n4/n5/n6/leaf.txt", "leaf\n"), file("n1/n2/side.txt", "side\n"),
                           file("n1/n2/n3/n4/n5/n7/other.txt", "other\n")});
       },
       .over = path_and_daemon, .like_git = true},
      {.name = "DirectoryReplacedByALink",
       .start = [](world& w) { w.push("first", {file("a.txt", "alpha\n"), file("dir/sub/deep.txt", "deep\n")}); },
       .arrange = [](world& w) { w.push("second", {removed("dir/sub/deep.txt"), symlink("dir", "a.txt")}); },
       .over = path_and_daemon, .like_git = true, .not_under_wine = wine_makes_no_links},
      {.name = "IgnoredTrackedPathsAreWrittenAndRemoved", .start = ignoring_all_but_debian,
       .arrange = [](world& w) {
         apply(w.wc, {file("build.o", "object\n"), file("src/main.o", "object\n")});
         w.push("second", {file("a.txt", "beta\n"), removed("gone.txt"), file("src/main.c", "v2\n"),
                           file("fresh.txt", "fresh\n"), file("debian/rules", "r2\n")});
       },
       .over = path_and_daemon, .like_git = true},
      {.name = "IndexVersion4",
       .arrange = [](world& w) {
         git(w.wc, {"update-index", "--index-version", "4"});
         second_commit(w);
       },
       .failure = "unsupported version", .writes = effect::fetch_only, .over = path_and_daemon},
      {.name = "IndexWithSkipWorktree",
       .arrange = [](world& w) {
         git(w.wc, {"update-index", "--skip-worktree", "a.txt"});
         second_commit(w);
       },
       .failure = "unsupported version", .writes = effect::fetch_only, .over = path_and_daemon},
      {.name = "SubmoduleNamedOtherwiseThanItsPath",
       .start = [](world& w) {
         first_commit(w);
         const std::string sub = w.root / "sub";
         git(w.root.path(), {"init", "-q", sub});
         w.commit(sub, "sub first", {file("inside.txt", "inside\n")});
         git(w.author, {"submodule", "add", "-q", "--name", "mylib", sub, "lib"});
         w.push("submodule", {});
       },
       .arrange = [](world& w) {
         w.commit(w.root / "sub", "sub second", {file("inside.txt", "moved on\n")});
         git(w.author + "/lib", {"pull", "-q"});
         w.push("bump submodule", {});
       },
       .over = path_and_daemon, .like_git = true},
      {.name = "TreeWithUnknownMode", .arrange = push_unknown_mode,
       .failure = "malformed mode (0100777)", .writes = effect::fetch_only, .over = path_and_daemon,
       .fsck_clean = false},
      {.name = "TreeWithOneNameTwice", .arrange = push_duplicate_name,
       .failure = "duplicate path \"d\" in commit tree", .writes = effect::fetch_only, .over = path_and_daemon,
       .fsck_clean = false},
      {.name = "TreeTooDeep", .arrange = push_deep_tree,
       .failure = "{too long}", .writes = effect::fetch_only, .over = path_and_daemon},
      {.name = "RemoteLeavesOutABlob", .arrange = leaving_out("HEAD:more.txt"),
       .failure = "remote did not send all necessary objects", .writes = effect::pack_only,
       .over = path_and_daemon},
      {.name = "RemoteLeavesOutAParent", .arrange = leaving_out("HEAD~1"),
       .failure = "remote did not send all necessary objects", .writes = effect::pack_only,
       .over = path_and_daemon},
      {.name = "RemoteLeavesOutATree", .arrange = leaving_out("HEAD^{tree}"),
       .failure = "remote did not send all necessary objects", .writes = effect::pack_only,
       .over = path_and_daemon},
      {.name = "ShallowCloneWhoseRemoteMoved",
       .start = [](world& w) {
         first_commit(w);
         w.push("second", {file("b.txt", "b\n")});
         w.push("third", {file("c.txt", "c\n")});
       },
       .arrange = clone_shallow, .over = path_and_daemon, .like_git = true},
      {.name = "TrackedAbsoluteLink",
       .start = [](world& w) { w.push("first", {file("a.txt", "alpha\n"), symlink("abs", "/etc/hostname")}); },
       .arrange = second_commit, .over = path_and_daemon, .like_git = true, .not_under_wine = wine_makes_no_links},
      // A link's target is written as the commit holds it, byte for byte.
      {.name = "LinksWrittenAsTheCommitHoldsThem",
       .arrange = [](world& w) {
         w.push("second", {symlink("abs", "/etc/passwd"), symlink("up", "../outside/file"), symlink("dir/root", "/"),
                           symlink("dir/uncleaned", "/a/./b/../c"), symlink("a.txt", "new.txt")});
       },
       .over = path_and_daemon, .like_git = true, .not_under_wine = wine_makes_no_links},
      {.name = "StagedDeletion",
       .arrange = [](world& w) {
         git(w.wc, {"rm", "-q", "a.txt"});
         second_commit(w);
       },
       .failure = "worktree contains staged changes", .writes = effect::fetch_only, .over = path_and_daemon},
      {.name = "StagedDeletionOfAFileKept",
       .arrange = [](world& w) {
         git(w.wc, {"rm", "-q", "--cached", "a.txt"});
         second_commit(w);
       },
       .failure = "worktree contains staged changes", .writes = effect::fetch_only, .over = path_and_daemon},
      {.name = "UnmergedEntries",
       .arrange = [](world& w) {
         stage_conflict(w);
         second_commit(w);
       },
       .failure = "worktree contains unmerged entries", .writes = effect::fetch_only, .over = path_and_daemon},
      {.name = "OnlyATagIsNew",
       .arrange = [](world& w) {
         git(w.author, {"tag", "v0"});
         git(w.author, {"push", "-q", "origin", "--tags"});
       }},
  };
}
// clang-format on

struct run_case {
  scenario s;
  transport over;
};

void PrintTo(const run_case& c, std::ostream* out) { *out << c.s.name << " over " << transport_name(c.over); }

std::vector<run_case> run_cases() {
  std::vector<run_case> all;
  for (const scenario& s : scenarios()) {
    for (transport t : s.over) all.push_back({s, t});
    // Under Wine every scenario also runs over git://, whose client is a
    // second code path there (Winsock), not only over a local path.
    if (under_wine() && s.over == local_only) all.push_back({s, transport::daemon});
  }
  return all;
}

// What the command prints for a commit of the upstream: its description,
// with the fixed author and date of the `git` helper, and one more line feed.
std::string described(const world& w, const std::string& commit) {
  return "commit " + commit +
         "\nAuthor: A U Thor <author@example.com>\nDate:   Tue Nov 14 23:13:20 2023 +0100\n\n    " +
         trim(git(w.upstream, {"log", "-1", "--format=%s", commit})) + "\n\n\n";
}

class PullEndToEnd : public ::testing::TestWithParam<run_case> {};

TEST_P(PullEndToEnd, PrintsAndLeavesTheWorkingCopyAsExpected) {
  const scenario& s = GetParam().s;
  if (under_wine() && s.not_under_wine != nullptr) GTEST_SKIP() << s.not_under_wine;
  const std::string failure = under_wine() && s.windows_failure ? *s.windows_failure : s.failure;
  const effect writes = under_wine() && s.windows_writes ? *s.windows_writes : s.writes;
  world w(GetParam().over);
  s.start(w);
  w.clone_working_copy();
  s.arrange(w);
  if (under_wine() && !w.stand_in_directory.empty()) {
    GTEST_SKIP() << "the stand-in git-upload-pack is a shell script, which a Windows program can't start";
  }
  const std::string remote_head = w.hash(w.upstream, "HEAD");

  const auto before = picture(w.wc, picture_kind::everything);
  const std::string index_before = path_exists(w.wc + "/.git/index") ? read_file(w.wc + "/.git/index") : "";
  const std::string git_copy = w.root / "wc-git";
  if (s.like_git) {
    ASSERT_EQ(run({"cp", "-a", w.wc, git_copy}).exit_status, 0);
  }
  command_result r;
  if (w.stand_in_directory.empty()) {
    r = run_pull({os_path(w.wc)});
  } else {
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (w.stand_in_directory + ":" + path).c_str(), 1);
    r = run_pull({os_path(w.wc)});
    ::setenv("PATH", path.c_str(), 1);
  }
  const auto after = picture(w.wc, picture_kind::everything);
  // Before any git command that may write the index: git trusts every entry
  // the pull wrote or kept, reading no file.
  if (writes == effect::moves || writes == effect::moves_like_author) {
    EXPECT_EQ(entries_with_stale_stat_data(w.wc, under_wine()), std::vector<std::string>{});
    // The Linux git takes no entry of Git for Windows's form as it is.
    if (!under_wine()) {
      EXPECT_TRUE(git_status_keeps_the_index(w.wc));
    }
  }

  const std::string opened = os_path(w.wc) + "\n" + blue("git pull origin");
  if (writes == effect::moves) {
    EXPECT_EQ(r.output, opened + (s.printed ? s.printed(w, remote_head) : described(w, remote_head)));
    EXPECT_EQ(r.exit_status, 0);
  } else {
    const std::string shown = failure == "{too long}"
                                  ? "path \"" + first_too_long(w) + "\" in commit tree is too long"
                                  : replace_all(failure, "{port}", std::to_string(w.port));
    EXPECT_EQ(r.output, opened + red("error: " + shown));
    EXPECT_EQ(r.exit_status, 1);
  }

  switch (writes) {
    case effect::nothing:
      EXPECT_EQ(after, before);
      break;
    case effect::fetch_only:
      EXPECT_EQ(without(after, fetched_paths), without(before, fetched_paths));
      EXPECT_EQ(read_file(w.wc + "/.git/index"), index_before);
      break;
    case effect::pack_only:
      EXPECT_EQ(without(after, {".git/objects"}), without(before, {".git/objects"}));
      EXPECT_EQ(read_file(w.wc + "/.git/index"), index_before);
      break;
    case effect::nothing_kept:
      EXPECT_EQ(without_directory_times(after), without_directory_times(before));
      break;
    case effect::moves:
      if (s.like_git) {
        // Under Wine the origin of a local remote is a Windows path, which
        // the Linux git can't read.
        if (under_wine()) git(git_copy, {"remote", "set-url", "origin", w.upstream});
        git(git_copy, {"pull", "-q", "--ff-only"});
        EXPECT_EQ(w.hash(w.wc, "HEAD"), w.hash(git_copy, "HEAD"));
        EXPECT_EQ(git(w.wc, {"ls-files", "--stage"}), git(git_copy, {"ls-files", "--stage"}));
        EXPECT_EQ(picture(w.wc, picture_kind::files), picture(git_copy, picture_kind::files));
        EXPECT_EQ(status_summary(w.wc), status_summary(git_copy));
        break;
      }
      [[fallthrough]];
    case effect::moves_like_author: {
      EXPECT_EQ(w.hash(w.wc, "HEAD"), remote_head);
      std::vector<std::string> status = s.status;
      std::string tree = git(w.upstream, {"ls-tree", "-r", "--format=%(objectmode) %(objectname) 0\t%(path)", remote_head});
      std::map<std::string, std::string> expected = picture(w.author, picture_kind::files);
      if (under_wine()) {
        // No file is executable on Windows: the file is written without an
        // execute bit and recorded as 100644.
        // `git status` then shows the mode the commit has and the index
        // lacks as a staged change.
        for (const std::string& line : lines(tree)) {
          if (line.starts_with("100755 ")) status.push_back("M. " + line.substr(line.find('\t') + 1));
        }
        tree = replace_all(tree, "100755 ", "100644 ");
        for (auto& [path, held] : expected) {
          if (held.starts_with("executable ")) held.replace(0, 10, "file");
        }
      }
      EXPECT_EQ(git(w.wc, {"ls-files", "--stage"}), tree);
      for (const auto& [path, held] : s.kept) {
        if (held) {
          expected[path] = *held;
        } else {
          expected.erase(path);
        }
      }
      EXPECT_EQ(picture(w.wc, picture_kind::files), expected);
      std::sort(status.begin(), status.end());
      EXPECT_EQ(status_summary(w.wc), status);
      break;
    }
  }
  if (writes == effect::moves || writes == effect::fetch_only) {
    const std::string local = all_references(w.wc);
    const std::string remote = all_references(w.upstream);
    EXPECT_EQ(references(local, "refs/tags/"), references(remote, "refs/tags/"));
    EXPECT_EQ(references(local, "refs/remotes/origin/"), references(remote, "refs/heads/"));
  }
  if (s.fsck_clean) {
    const command_result fsck = run({"git", "-C", w.wc, "-c", "core.commitGraph=false", "-c",
                                     "core.multiPackIndex=false", "fsck", "--strict", "--no-progress"});
    EXPECT_EQ(fsck.exit_status, 0) << fsck.output;
  }
  if (s.also) s.also(w);
  if (w.daemon && HasFailure()) ADD_FAILURE() << "daemon log:\n" << w.daemon->log();
  if (w.relayed && HasFailure()) ADD_FAILURE() << "relayed daemon log:\n" << w.relayed->log();
}

// A remote whose advertisement needs more memory than the process may have
// (its address space bounded here): the run ends with the error line and
// status 1, never an abort, and the working copy stays as it was.
TEST(PullOutOfMemory, EndsWithTheErrorLine) {
  if (under_wine()) GTEST_SKIP() << "the bound on the address space is the Linux shell's";
  if (built_with_address_sanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  world w(transport::daemon);
  first_commit(w);
  w.clone_working_copy();
  std::string reply = pkt(w.cloned + " HEAD" + std::string(1, '\0') + "symref=HEAD:refs/heads/master\n") +
                      pkt(w.cloned + " refs/heads/master\n");
  char name[32];
  for (int i = 0; i < 2'000'000; ++i) {
    std::snprintf(name, sizeof name, " refs/pull/%07d/head\n", i);
    reply += pkt(w.cloned + name);
  }
  w.scripted = std::make_unique<scripted_server>(reply + "0000");
  w.set_origin("git://127.0.0.1:" + std::to_string(w.scripted->port()) + "/upstream.git");
  const auto before = picture(w.wc, picture_kind::everything);
  const command_result r = run({"sh", "-c", "ulimit -v 100000 && exec \"$0\" \"$1\"", PULL_BINARY, w.wc});
  EXPECT_EQ(r.output, w.wc + "\n" + blue("git pull origin") + red("error: out of memory"));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(picture(w.wc, picture_kind::everything), before);
}

// The local transport's program search on Windows, with the relay as
// git-upload-pack: "PATHEXT" decides the names tried, and a program in the
// current directory is refused even with another one on "PATH". Each pull
// runs from a batch file that sets "PATHEXT" first (Wine sets the variable
// from its own registry, whatever the Unix environment holds).
TEST(PullUnderWine, ProgramSearch) {
  if (!under_wine()) GTEST_SKIP() << "the search with \"PATHEXT\" is the Windows side's; tests/platform has the POSIX one";
  const char* relay = std::getenv("PULL_TEST_RELAY");
  ASSERT_NE(relay, nullptr) << "PULL_TEST_RELAY names the relay program";
  const struct {
    const char* name;
    const char* pathext;  // none: the variable as Wine sets it
    bool copy_in_current_directory;
    std::string failure;  // none: the pull succeeds
  } cases[] = {
      {"DefaultExtensions", nullptr, false, ""},
      // Entries lower-cased, a "." put in front where it lacks one.
      {"ExtensionsInAnyForm", ".Bat;;EXE", false, ""},
      // Not found: "git --exec-path" is asked next, and no Windows git is there.
      {"NoMatchingExtension", ".COM;.BAT", false, "exec: \"git\": executable file not found in %PATH%"},
      {"MatchInTheCurrentDirectory", nullptr, true,
       "git-upload-pack resolves to executable in current directory (.\\git-upload-pack.exe)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world w(transport::plain_path);
    first_commit(w);
    w.clone_working_copy();
    second_commit(w);
    const std::string here = w.root / "here";
    fs::create_directories(here);
    if (c.copy_in_current_directory) fs::copy_file(relay, here + "/git-upload-pack.exe");
    std::string batch = "@echo off\r\n";
    if (c.pathext != nullptr) batch += "set PATHEXT=" + std::string(c.pathext) + "\r\n";
    batch += "\"" + os_path(std::getenv("PULL_TEST_WINDOWS_PULL")) + "\" \"" + os_path(w.wc) + "\"\r\n";
    write_file(w.root / "pull.bat", batch);
    const std::string head_before = w.hash(w.wc, "HEAD");
    const command_result r = run({"wine", "cmd", "/c", os_path(w.root / "pull.bat")}, here);
    const std::string opened = os_path(w.wc) + "\n" + blue("git pull origin");
    if (c.failure.empty()) {
      EXPECT_EQ(r.output, opened + described(w, w.hash(w.upstream, "HEAD")));
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(w.hash(w.wc, "HEAD"), w.hash(w.upstream, "HEAD"));
    } else {
      EXPECT_EQ(r.output, opened + red("error: " + c.failure));
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(w.hash(w.wc, "HEAD"), head_before);
    }
    if (HasFailure()) ADD_FAILURE() << "relayed daemon log:\n" << w.relayed->log();
  }
}

// A symbolic link in the commit where Windows refuses links for lack of
// privilege (error 1314): the checkout writes a regular file holding the
// target text, recorded as 100644 with the link's blob. Wine never refuses,
// so a Windows test program injects the refusal into the platform layer and
// makes the merge reset on a working copy that holds the commit's objects.
TEST(PullUnderWine, SymbolicLinkWithoutThePrivilegeBecomesAFile) {
  if (!under_wine()) GTEST_SKIP() << "error 1314 is Windows's; POSIX gives EPERM only where links can't be made";
  const char* program = std::getenv("PULL_TEST_LINK_FALLBACK");
  ASSERT_NE(program, nullptr) << "PULL_TEST_LINK_FALLBACK names the test program";
  world w(transport::file_url);
  first_commit(w);
  w.clone_working_copy();
  w.push("link", {symlink("link", "a.txt"), file("b.txt", "b\n")});
  git(w.wc, {"fetch", "-q", "origin"});
  const std::string commit = w.hash(w.upstream, "HEAD");
  const command_result r = run({"wine", program, os_path(w.wc), commit});
  ASSERT_EQ(r.exit_status, 0) << r.output;
  struct stat st;
  ASSERT_EQ(::lstat((w.wc + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(w.wc + "/link"), "a.txt");
  EXPECT_EQ(read_file(w.wc + "/b.txt"), "b\n");
  EXPECT_EQ(git(w.wc, {"ls-files", "--stage", "link"}), "100644 " + w.hash(w.upstream, "HEAD:link") + " 0\tlink\n");
  EXPECT_EQ(w.hash(w.wc, "HEAD"), commit);
  EXPECT_FALSE(path_exists(w.wc + "/probe-link"));
}

// A file that another program holds open without sharing its deletion, as
// editors, indexers and virus scanners do: the pull that would replace it is
// refused before anything moves, and goes through once the file is closed.
TEST(PullUnderWine, AFileHeldOpenIsFoundBeforeAnythingMoves) {
  if (!under_wine()) GTEST_SKIP() << "only Windows keeps a file from removal while it is open";
  const char* holder = std::getenv("PULL_TEST_FILE_HOLDER");
  ASSERT_NE(holder, nullptr) << "PULL_TEST_FILE_HOLDER names the holding program";
  world w(transport::file_url);
  first_commit(w);
  w.clone_working_copy();
  w.push("change", {file("a.txt", "changed\n")});
  const std::string head_before = w.hash(w.wc, "HEAD");
  const std::string index_before = read_file(w.wc + "/.git/index");
  // The holder prints its line once the file is open, and closes it when
  // its standard input ends.
  const std::string said = w.root / "holder.out";
  const auto holder_said = [&] { return path_exists(said) ? read_file(said) : std::string(); };
  FILE* held = ::popen(("wine \"" + std::string(holder) + "\" \"" + os_path(w.wc + "/a.txt") + "\" > \"" + said + "\"").c_str(),
                       "w");
  ASSERT_NE(held, nullptr);
  // A Windows program's line ends in CR LF.
  for (int i = 0; i < 600 && !holder_said().starts_with("held"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(holder_said().starts_with("held")) << holder_said();
  const command_result refused = run_pull({os_path(w.wc)});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.output.find(red("error: remove " + os_path(w.wc + "/a.txt") + ": ").substr(0, 30)),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(w.hash(w.wc, "HEAD"), head_before);
  EXPECT_EQ(read_file(w.wc + "/.git/index"), index_before);
  EXPECT_EQ(read_file(w.wc + "/a.txt"), "alpha\n");
  EXPECT_FALSE(path_exists(w.wc + "/.git/pull-in-progress"));
  ::pclose(held);
  const command_result pulled = run_pull({os_path(w.wc)});
  EXPECT_EQ(pulled.exit_status, 0) << pulled.output;
  EXPECT_EQ(w.hash(w.wc, "HEAD"), w.hash(w.upstream, "HEAD"));
  EXPECT_EQ(read_file(w.wc + "/a.txt"), "changed\n");
  EXPECT_EQ(git(w.wc, {"status", "--porcelain"}), "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PullEndToEnd, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<run_case>& p) {
                           return std::string(p.param.s.name) + "Over" + transport_name(p.param.over);
                         });

}  // namespace
}  // namespace pull::testing
