// "Include" in the OpenSSH client configuration, over a small tree of
// files made once below a scratch profile directory's ".ssh". The input's
// first line is an Include value: the files it brings in, and the Hostname
// found through them, must be those that matching each pattern's elements
// against the tree's names one by one gives (match_path_element), so the
// glob's walk and the include's reading agree with the matcher. The second
// and third lines are a pattern and a name, matched by match_path_element
// and by the C library's fnmatch, which must agree where their pattern
// syntaxes do.
#include <fnmatch.h>

#include <algorithm>

#include "fuzz_support.hpp"
#include "remote/ssh/path_glob.hpp"
#include "remote/ssh/ssh_config.hpp"

namespace {

using namespace pull;
using namespace pull::ssh;

// What reading a file of the tree as an included configuration gives: a
// failure, or the Hostname it holds, if any.
struct outcome {
  bool fails = false;
  std::optional<std::string> hostname;
};

struct tree_file {
  std::string path;     // below ".ssh"; a trailing "/" makes a directory
  std::string content;  // of a file
  outcome read;
};

const std::vector<tree_file>& tree_files() {
  static const std::vector<tree_file> files = {
      {"config.d/", "", {true, {}}},
      {"config.d/a", "Hostname a\n", {false, "a"}},
      {"config.d/b.conf", "Hostname b.conf\n", {false, "b.conf"}},
      {"config.d/.hidden", "Host *\n  Hostname .hidden\n", {false, ".hidden"}},
      {"config.d/[x]", "Hostname [x]\n", {false, "[x]"}},
      {"config.d/star*", "Hostname star*\n", {false, "star*"}},
      {"config.d/sub/", "", {true, {}}},
      {"config.d/sub/c", "Hostname sub/c\n", {false, "sub/c"}},
      {"config.d/sub/d.conf", "Port 2200\n", {false, {}}},
      {"config.d/sub/e-f", "Host other\n  Hostname e-f\n", {false, {}}},
      {"other/", "", {true, {}}},
      {"other/a", "Hostname other/a\n", {false, "other/a"}},
      {"nested", "Include config.d/b.conf\n", {false, "b.conf"}},
      {"loop", "Include loop\n", {true, {}}},
      {"match", "Match all\n", {true, {}}},
      {"empty", "", {false, {}}},
  };
  return files;
}

const std::string& profile_directory() {
  static const std::string dir = [] {
    const std::string profile = fuzzing::scratch_directory() + "/ssh-include";
    for (const tree_file& f : tree_files()) {
      const std::string path = profile + "/.ssh/" + f.path;
      if (f.path.ends_with('/')) {
        std::filesystem::create_directories(path);
      } else {
        fuzzing::write_scratch_file(path, f.content);
      }
    }
    return profile;
  }();
  return dir;
}

std::vector<std::string_view> elements_of(std::string_view path) {
  std::vector<std::string_view> elements;
  for (std::string_view e : fuzzing::split(path, "/", 1024)) {
    if (!e.empty()) elements.push_back(e);
  }
  return elements;
}

// The tree's paths (below ".ssh", without a trailing "/") that a pattern
// matches element by element, in the glob's order: depth first, names in
// ascending byte order.
std::vector<std::string> matching_paths(std::string_view pattern) {
  const auto pattern_elements = elements_of(pattern);
  std::vector<std::vector<std::string_view>> paths;
  for (const tree_file& f : tree_files()) {
    auto elements = elements_of(f.path);
    if (elements.size() != pattern_elements.size()) continue;
    // Every element but the last must be a directory.
    bool through_directories = true;
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
      std::string prefix;
      for (std::size_t j = 0; j <= i; ++j) prefix.append(elements[j]).append("/");
      through_directories = through_directories && std::any_of(tree_files().begin(), tree_files().end(),
                                                               [&](const tree_file& d) { return d.path == prefix; });
    }
    if (!through_directories) continue;
    bool all = true;
    for (std::size_t i = 0; i < elements.size() && all; ++i) {
      auto matched = match_path_element(pattern_elements[i], elements[i]);
      all = matched && *matched;
    }
    if (all) paths.push_back(std::move(elements));
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& elements : paths) {
    std::string path;
    for (const std::string_view e : elements) path.append(path.empty() ? "" : "/").append(e);
    out.push_back(std::move(path));
  }
  return out;
}

const outcome& outcome_of(const std::string& path) {
  for (const tree_file& f : tree_files()) {
    if (f.path == path || f.path == path + "/") return f.read;
  }
  fuzzing::finding("a path outside the tree");
}

// A piece of an Include value that the model covers: relative, its
// elements neither empty nor "." or "..", a few of them, no NUL.
bool modelled(std::string_view piece) {
  if (piece.empty() || piece.front() == '/' || piece.back() == '/' || piece.find('\0') != std::string_view::npos) {
    return false;
  }
  const auto elements = fuzzing::split(piece, "/", 1024);
  if (elements.size() > 8) return false;
  for (const std::string_view e : elements) {
    if (e.empty() || e == "." || e == "..") return false;
  }
  return true;
}

void check_include(std::string_view value) {
  if (value.empty() || value.front() == ' ' || value.front() == '\t' || value.front() == '=' ||
      value.find_first_of("#\r") != std::string_view::npos) {
    return;
  }
  const std::vector<std::string_view> pieces = [&] {
    std::vector<std::string_view> out;
    for (std::string_view p : fuzzing::split(value, " ", 1024)) {
      if (!p.empty()) out.push_back(p);
    }
    return out;
  }();
  if (pieces.size() > 4 || !std::all_of(pieces.begin(), pieces.end(), modelled)) return;

  const std::string& profile = profile_directory();
  const std::string ssh = profile + "/.ssh/";
  bool fails = false;
  std::optional<std::string> hostname;
  std::vector<std::string> seen;
  for (const std::string_view piece : pieces) {
    auto globbed = glob_paths(ssh + std::string(piece));
    const bool bad_syntax = !match_path_element(piece, "");
    FUZZ_CHECK(globbed.has_value() != bad_syntax);
    if (!globbed) {
      fails = true;
      break;
    }
    const std::vector<std::string> expected = matching_paths(piece);
    FUZZ_CHECK(globbed->size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) FUZZ_CHECK((*globbed)[i] == ssh + expected[i]);
    for (const std::string& path : expected) {
      if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
      seen.push_back(path);
      const outcome& o = outcome_of(path);
      fails = fails || o.fails;
      if (!hostname) hostname = o.hostname;
    }
  }
  auto file = ssh_config_file::parse("Include " + std::string(value) + "\n", profile);
  FUZZ_CHECK(file.has_value() != fails);
  if (file) FUZZ_CHECK(file->find("h", "Hostname") == hostname);
}

// Patterns whose syntax fnmatch reads another way are left out: a class
// beginning "[!" (a negation there) or holding "[:", "[." or "[=".
void check_against_fnmatch(std::string_view pattern, std::string_view name) {
  if (pattern.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos) return;
  for (std::string_view special : {"[!", "[:", "[.", "[="}) {
    if (pattern.find(special) != std::string_view::npos) return;
  }
  auto ours = match_path_element(pattern, name);
  if (!ours) return;
  const int theirs = fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), FNM_PATHNAME);
  FUZZ_CHECK(*ours == (theirs == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = fuzzing::split(fuzzing::as_text(data, size), "\n", 4);
  check_include(lines[0]);
  if (lines.size() >= 3) check_against_fnmatch(lines[1], lines[2]);
  return 0;
}
