// The SSH transport against OpenSSH's sshd, ssh-agent and microsocks
// started by the tests: pulls over ssh:// and scp-like addresses, the host
// key checked against known-hosts files written by the tests, run in this
// process and as the command. The command runs with its own HOME and
// known-hosts files, so nothing of the machine's own ~/.ssh is read.
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pull/pull.hpp"
#include "remote/ssh/ssh_transport.hpp"
#include "remote/transport_registry.hpp"
#include "remote/upload_pack_session.hpp"
#include "repository/repository.hpp"
#include "support/http_servers.hpp"
#include "support/sockets.hpp"
#include "support/ssh_peers.hpp"
#include "support/test_support.hpp"

namespace pull::testing {
namespace {

// Sets environment variables (nothing: unset) and restores them when it goes.
class scoped_environment {
 public:
  // For each name, the current value (nullopt when unset) is recorded before it is changed, so the
  // destructor can put back exactly what was there. Since the input is a map, each name occurs
  // once, and saved_ keeps one entry per name.
  explicit scoped_environment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Puts back every recorded name, unsetting those that were unset at construction. The names are
  // distinct, so the order of restoring does not matter.
  ~scoped_environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Copying is deleted so that no two objects restore the same saved values.
  scoped_environment(const scoped_environment&) = delete;
  scoped_environment& operator=(const scoped_environment&) = delete;

 private:
  // The value each touched variable had before construction, keyed by name; nullopt means it was
  // unset.
  std::map<std::string, std::optional<std::string>> saved_;
};

using environment = std::map<std::string, std::optional<std::string>>;

// The state of a working copy that a refused pull must leave as it was.
struct working_copy_state {
  // These are the rev-parse output of HEAD, the for-each-ref listing, the raw bytes of the index,
  // a.txt's text followed by "b.txt" when that file exists, and the porcelain status including
  // ignored files. Comparing all five catches a refused pull that moved HEAD, wrote a ref, touched
  // the index or changed a file.
  std::string head, references, index, files, status;
  // Defaulted equality compares the five strings member by member, so EXPECT_EQ(state(), before)
  // fails on a change to any one of them.
  bool operator==(const working_copy_state&) const = default;
};

// gtest's printer for failure messages shows only head, references and status. A difference only
// in the index bytes or in the files prints as two states that look alike.
void PrintTo(const working_copy_state& s, std::ostream* out) { *out << s.head << s.references << s.status; }

// An upstream repository with two commits, a working copy cloned at the
// first, and a key in an agent that the server accepts.
class ssh_pull_test : public ::testing::Test {
 protected:
  // Only the repositories are built here. Each test starts the server itself, because start_server
  // takes that test's sshd configuration.
  void SetUp() override { prepare_repositories(); }

  // up gets commit "one" with a.txt = "one\n", and wc is cloned at that point. Then up gets commit
  // "two", which changes a.txt and adds b.txt. Afterwards wc's HEAD is up's HEAD~1, and a
  // successful pull must bring b.txt with "more\n".
  void prepare_repositories() {
    const std::string up = dir_ / "up";
    git(dir_.path(), {"init", "-q", "-b", "main", up});
    write_file(up + "/a.txt", "one\n");
    git(up, {"add", "a.txt"});
    git(up, {"commit", "-q", "-m", "one"});
    git(dir_.path(), {"clone", "-q", up, dir_ / "wc"});
    write_file(up + "/a.txt", "two\n");
    write_file(up + "/b.txt", "more\n");
    git(up, {"add", "a.txt", "b.txt"});
    git(up, {"commit", "-q", "-m", "two"});
  }

  // Creates a user key of the given type under dir_, loads the private half into the test's agent,
  // and has the server authorize the .pub file. It dereferences server_, so start_server must have
  // run first.
  void use_agent_key(const std::string& type) {
    const std::string key = dir_ / ("user_" + type);
    make_ssh_key(type, key);
    agent_.add(key);
    server_->authorize(key + ".pub");
  }

  void start_server(std::vector<std::string> host_keys = {"ed25519"}, std::string extra = "",
                    bool certificate = false, std::vector<std::string> certificate_arguments = {"-n", "127.0.0.1"}) {
    server_ = std::make_unique<sshd_process>(std::move(host_keys), std::move(extra), certificate,
                                             std::move(certificate_arguments));
  }

  std::string url(const std::string& user = "") const {
    return "ssh://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(server_->port()) +
           dir_.path() + "/up";
  }

  // Pulls the working copy from `origin_url` in this process, with the
  // test's known-hosts file and its agent (or the one at `agent_socket`).
  status pull_from(const std::string& origin_url, platform::wait_limits limits = {},
                   const std::string& agent_socket = "") {
    // The URL goes into wc's own config, because the pull reads it from the remote named origin.
    git(dir_ / "wc", {"remote", "set-url", "origin", origin_url});
    ::setenv("SSH_AUTH_SOCK", (agent_socket.empty() ? agent_.socket_path() : agent_socket).c_str(), 1);
    // SSH_KNOWN_HOSTS points at the test's file only for the rest of this call; the scope puts
    // back the old value on return.
    scoped_environment known({{"SSH_KNOWN_HOSTS", known_hosts_}});
    // The transport lives on this stack frame and is registered under the "ssh" scheme, so that
    // the pull's lookup for ssh URLs reaches this object with these limits.
    ssh::ssh_transport transport(limits);
    register_transport("ssh", &transport);
    auto repo = open_repository(dir_ / "wc", open_options{});
    // A repository or working tree that cannot be opened is passed back as a failed status through
    // fail().
    if (!repo) return fail(repo.error());
    auto tree = repo->working_tree();
    if (!tree) return fail(tree.error());
    pull_options options;
    options.remote_name = "origin";
    auto pulled = pull::pull(*repo, *tree, options);
    // The registration is cleared after the pull, before the stack transport is destroyed, so the
    // registry does not keep its address.
    register_transport("ssh", nullptr);
    return pulled;
  }

  // The same with the server's keys (and its certificate authority) known
  // for its address.
  status pull_trusting_server(const std::string& origin_url) {
    write_file(known_hosts_, server_->known_hosts_lines(server_address()));
    return pull_from(origin_url);
  }

  // A full pull leaves wc at up's HEAD with b.txt present and a clean status. fsck is also run
  // over the objects that were fetched.
  void expect_up_to_date() {
    EXPECT_EQ(trim(git(dir_ / "wc", {"rev-parse", "HEAD"})), trim(git(dir_ / "up", {"rev-parse", "HEAD"})));
    EXPECT_EQ(read_file(dir_ / "wc/b.txt"), "more\n");
    EXPECT_EQ(git(dir_ / "wc", {"status", "--porcelain"}), "");
    git(dir_ / "wc", {"fsck", "--no-progress"});
  }

  // Only HEAD is compared here, against up's first commit. Tests that must prove nothing at all
  // was written use state() instead.
  void expect_unchanged() {
    EXPECT_EQ(trim(git(dir_ / "wc", {"rev-parse", "HEAD"})), trim(git(dir_ / "up", {"rev-parse", "HEAD~1"})));
  }

  // Back to the first commit, as cloned.
  void rewind() {
    // Resets wc hard to the first commit and moves refs/remotes/origin/main back as well. Each
    // round of a loop then starts with origin behind again and has commit "two" to bring in.
    const std::string first = trim(git(dir_ / "up", {"rev-parse", "HEAD~1"}));
    git(dir_ / "wc", {"reset", "-q", "--hard", first});
    git(dir_ / "wc", {"update-ref", "refs/remotes/origin/main", first});
  }

  // A snapshot taken before a refused pull and compared after it. For example, the files field is
  // "one\n" before a pull and "two\nb.txt" after a successful one.
  working_copy_state state() const {
    return {git(dir_ / "wc", {"rev-parse", "HEAD"}), git(dir_ / "wc", {"for-each-ref"}),
            read_file(dir_ / "wc/.git/index"),
            read_file(dir_ / "wc/a.txt") + (path_exists(dir_ / "wc/b.txt") ? "b.txt" : ""),
            git(dir_ / "wc", {"status", "--porcelain", "--ignored"})};
  }

  std::string server_address() const { return "[127.0.0.1]:" + std::to_string(server_->port()); }

  // Runs the command on the working copy with the origin URL, the agent,
  // HOME the test's own home (empty unless a test fills it), no proxy, and
  // the environment given on top.
  command_result pull_command(const std::string& origin_url, const environment& extra = {},
                              bool own_profile = false) {
    // The command reads its origin from wc's config, as the in-process pull does.
    git(dir_ / "wc", {"remote", "set-url", "origin", origin_url});
    // By default the command gets the test agent, HOME set to the test's own home, SSH_KNOWN_HOSTS
    // unset, and every proxy variable unset in both its upper-case and lower-case spelling.
    environment values{{"SSH_AUTH_SOCK", agent_.socket_path()}, {"HOME", home_.path()},
                       {"SSH_KNOWN_HOSTS", std::nullopt}, {"ALL_PROXY", std::nullopt},
                       {"all_proxy", std::nullopt}, {"NO_PROXY", std::nullopt},
                       {"no_proxy", std::nullopt}};
    // An entry in extra replaces the default of the same name, and a nullopt entry unsets it. This
    // is how a test sets SSH_KNOWN_HOSTS or a proxy.
    for (const auto& [name, value] : extra) values[name] = value;
    // The whole environment goes back to how it was once the command returns.
    scoped_environment scoped(values);
    // Without own_profile, the command runs directly on wc in this environment.
    if (!own_profile) return run_pull({dir_ / "wc"});
    // The client configuration is read from the account's profile directory,
    // which HOME does not move: the test's home is mounted over it for the
    // command alone, in a mount namespace of its own.
    const passwd* account = ::getpwuid(::getuid());
    // When there is no account entry, no profile directory, or no mount namespaces, exit status 97
    // is returned with empty output. Callers treat that status as a skip, as the Host alias test
    // does.
    if (account == nullptr || account->pw_dir == nullptr || !path_exists(account->pw_dir) || !namespaces_available()) {
      return {"", 97};
    }
    // home_ is mounted over the account's profile directory for the command alone, so the client
    // configuration and known-hosts files it reads there are the test's.
    return run_pull_in_namespace({{home_.path(), account->pw_dir}}, {}, dir_ / "wc");
  }

  // A refusal means exit status 1, an "error: <text>" line that ends either in a newline or in the
  // colour-reset escape, and a working copy equal to the earlier snapshot.
  void expect_refused(const command_result& result, const std::string& text, const working_copy_state& before) {
    EXPECT_EQ(result.exit_status, 1) << result.output;
    // The error line, coloured or not.
    const bool found = result.output.find("error: " + text + "\n") != std::string::npos ||
                       result.output.find("error: " + text + "\x1b[0m") != std::string::npos;
    EXPECT_TRUE(found) << result.output;
    EXPECT_EQ(state(), before);
  }

  // Holds up, wc, the user keys and the known-hosts file.
  temp_dir dir_;
  // The HOME given to the command; it stays empty unless a test writes into it.
  temp_dir home_;
  // dir_ is declared before this member, so it already exists when this initializer runs.
  std::string known_hosts_ = dir_ / "known_hosts";
  // Each test gets its own agent; pull_command hands its socket to the command.
  ssh_agent_process agent_;
  // Null until start_server runs, and url, server_address and use_agent_key all dereference it.
  std::unique_ptr<sshd_process> server_;
};

TEST_F(ssh_pull_test, PullsOverSshUrlWithUserAndPort) {
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url("root"));
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
}

TEST_F(ssh_pull_test, PullsOverScpLikeAddressWithTheAccountName) {
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server("127.0.0.1:" + std::to_string(server_->port()) + ":" + dir_.path() + "/up");
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
  EXPECT_NE(server_->log().find("Accepted publickey for root"), std::string::npos);
}

// The only known-hosts entry is for port 1, so the host at the real port is unknown and the
// handshake is refused with this exact text.
TEST_F(ssh_pull_test, UnknownHostKeyIsRefused) {
  start_server();
  use_agent_key("ed25519");
  write_file(known_hosts_, "[127.0.0.1]:1 " + server_->host_public_key(0) + "\n");
  auto pulled = pull_from(url());
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "ssh: handshake failed: knownhosts: key is unknown");
  expect_unchanged();
}

// A server whose command never answers: with a short stall limit the pull
// fails with a clear text and writes nothing.
TEST_F(ssh_pull_test, SilentRemoteCommandStalls) {
  // ForceCommand replaces upload-pack with a cat that swallows its input and never writes. The
  // pack advertisement therefore never arrives, and only the stall limit ends the wait.
  start_server({"ed25519"}, "ForceCommand cat >/dev/null\n");
  use_agent_key("ed25519");
  write_file(known_hosts_, server_->known_hosts_lines(server_address()));
  const working_copy_state before = state();
  // The connect limit of 30 seconds leaves room for the handshake; the 1-second stall limit is the
  // one that must fire, and the message names it.
  auto pulled = pull_from(url(), platform::wait_limits{.connect = std::chrono::seconds(30),
                                                       .stall = std::chrono::seconds(1)});
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "read tcp 127.0.0.1:" + std::to_string(server_->port()) +
                                          ": stalled, no data received for 1 second");
  EXPECT_EQ(state(), before);
}

// The command with nothing but the files the environment names.
TEST_F(ssh_pull_test, TheCommandPullsEachAddressForm) {
  start_server();
  use_agent_key("ed25519");
  write_file(known_hosts_, server_->known_hosts_lines(server_address()));
  const std::string port = std::to_string(server_->port());
  for (const std::string& origin : {url("root"), "root@127.0.0.1:" + port + ":" + dir_.path() + "/up"}) {
    rewind();
    // HOME is the empty test home, so the only known-hosts file the command can use is the one
    // SSH_KNOWN_HOSTS names.
    const command_result result = pull_command(origin, {{"SSH_KNOWN_HOSTS", known_hosts_}});
    EXPECT_EQ(result.exit_status, 0) << origin << "\n" << result.output << server_->log();
    expect_up_to_date();
  }
}

// pull_command leaves SSH_KNOWN_HOSTS unset, so the command must fall back to
// HOME/.ssh/known_hosts.
TEST_F(ssh_pull_test, TheCommandReadsTheKnownHostsOfHome) {
  start_server();
  use_agent_key("ed25519");
  write_file(home_ / ".ssh/known_hosts", server_->known_hosts_lines(server_address()));
  const command_result result = pull_command(url("root"));
  EXPECT_EQ(result.exit_status, 0) << result.output << server_->log();
  expect_up_to_date();
}

// First, SSH_KNOWN_HOSTS names only paths that do not exist. Second, the variable is unset and
// HOME is empty. Both cases must fail with the same text.
TEST_F(ssh_pull_test, TheCommandWithoutKnownHostsFiles) {
  start_server();
  use_agent_key("ed25519");
  const working_copy_state before = state();
  const std::string text = "unable to find any valid known_hosts file, set SSH_KNOWN_HOSTS env variable";
  expect_refused(pull_command(url("root"), {{"SSH_KNOWN_HOSTS", dir_ / "none;" + dir_ / "\"neither;\""}}), text,
                 before);
  // A system-wide known-hosts file would be read in the second case, so that case is skipped on
  // such a machine.
  if (path_exists("/etc/ssh/ssh_known_hosts")) GTEST_SKIP() << "this machine has a system known-hosts file";
  expect_refused(pull_command(url("root")), text, before);
}

TEST_F(ssh_pull_test, TheCommandRefusesAMalformedKnownHostsFile) {
  start_server();
  use_agent_key("ed25519");
  write_file(known_hosts_, "# ours\n[127.0.0.1]:1 ssh-ed25519\n");
  const working_copy_state before = state();
  expect_refused(pull_command(url("root"), {{"SSH_KNOWN_HOSTS", known_hosts_}}),
                 "knownhosts: " + known_hosts_ + ":2: knownhosts: missing key type pattern", before);
  EXPECT_EQ(read_file(known_hosts_), "# ours\n[127.0.0.1]:1 ssh-ed25519\n");
}

// A Host alias of the user's client configuration names the test server's
// address and port; the known host is the rewritten address.
TEST_F(ssh_pull_test, TheCommandFollowsAHostAliasOfTheClientConfiguration) {
  // The alias only works when the test's home is mounted over the profile directory, which needs a
  // private mount namespace.
  if (!namespaces_available()) GTEST_SKIP() << "no private mount namespaces here";
  start_server();
  use_agent_key("ed25519");
  write_file(home_ / ".ssh/config", "Host gitserver\n  Hostname 127.0.0.1\n  Port " +
                                        std::to_string(server_->port()) + "\n");
  write_file(home_ / ".ssh/known_hosts", server_->known_hosts_lines(server_address()));
  for (const std::string& origin : {"ssh://gitserver" + dir_.path() + "/up", "gitserver:" + dir_.path() + "/up"}) {
    rewind();
    const command_result result = pull_command(origin, {}, true);
    // Exit status 97 comes from pull_command when the namespace cannot be set up.
    if (result.exit_status == 97) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(result.exit_status, 0) << origin << "\n" << result.output << server_->log();
    expect_up_to_date();
  }
  // The known-hosts file ends exactly as written, so the command added nothing to it.
  EXPECT_EQ(read_file(home_ / ".ssh/known_hosts"), server_->known_hosts_lines(server_address()));
}

// The command through microsocks, with and without a user and password,
// and past it for a host that NO_PROXY exempts.
TEST_F(ssh_pull_test, TheCommandDialsThroughTheSocksProxyOfTheEnvironment) {
  // The proxy variables are all unset by pull_command unless a test passes them in extra.
  start_server();
  use_agent_key("ed25519");
  write_file(known_hosts_, server_->known_hosts_lines(server_address()));
  const std::string port = std::to_string(server_->port());
  struct row {
    std::string user, password;
  };
  // One round runs without proxy authentication and one with a user and password. Each round
  // starts its own proxy and puts matching user info into the ALL_PROXY URL.
  for (const row& r : {row{"", ""}, row{"alice", "s3cret"}}) {
    socks_proxy_process proxy(r.user, r.password);
    const std::string user_info = r.user.empty() ? "" : r.user + ":" + r.password + "@";
    rewind();
    const command_result result =
        pull_command(url("root"), {{"SSH_KNOWN_HOSTS", known_hosts_},
                                   {"ALL_PROXY", "socks5://" + user_info + "127.0.0.1:" + std::to_string(proxy.port())}});
    EXPECT_EQ(result.exit_status, 0) << r.user << "\n" << result.output << proxy.log();
    expect_up_to_date();
    // The proxy's log shows it connected to sshd's port, so the traffic really went through the
    // proxy.
    EXPECT_NE(proxy.log().find("connected to 127.0.0.1:" + port), std::string::npos) << proxy.log();
  }
  {
    // The wrong password: the proxy refuses, and nothing is written.
    socks_proxy_process proxy("alice", "s3cret");
    rewind();
    const working_copy_state before = state();
    const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
    expect_refused(pull_command(url("root"), {{"SSH_KNOWN_HOSTS", known_hosts_},
                                              {"all_proxy", "socks5h://alice:wrong@" + proxy_address}}),
                   "socks connect tcp " + proxy_address + "->127.0.0.1:" + port +
                       ": username/password authentication failed",
                   before);
  }
  // A proxy that is not there, and NO_PROXY exempting the server.
  const std::string nowhere = "socks5://127.0.0.1:" + std::to_string(free_port());
  for (const std::string bypass : {"127.0.0.1", "10.0.0.0/8, 127.0.0.0/8", "example.com,127.0.0.1"}) {
    rewind();
    const command_result result =
        pull_command(url("root"), {{"SSH_KNOWN_HOSTS", known_hosts_}, {"ALL_PROXY", nowhere}, {"no_proxy", bypass}});
    EXPECT_EQ(result.exit_status, 0) << bypass << "\n" << result.output;
    expect_up_to_date();
  }
  rewind();
  const working_copy_state before = state();
  const command_result result = pull_command(url("root"), {{"SSH_KNOWN_HOSTS", known_hosts_}, {"ALL_PROXY", nowhere},
                                                           {"NO_PROXY", "*.example.com"}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.output.find("error: socks connect tcp 127.0.0.1:" + nowhere.substr(nowhere.rfind(':') + 1) +
                               "->127.0.0.1:" + port + ": dial tcp 127.0.0.1:"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(state(), before);
}

// Known-hosts files against the test server: the ways a host is known, and
// the ways it is not.
struct known_host_row {
  // The row's name, which is also the test's name through the generator at the end of
  // INSTANTIATE_TEST_SUITE_P. The file builder that follows is called with the server and its port
  // as a decimal string, despite the parameter's name.
  std::string name;
  // The known-hosts file's text for the server.
  std::function<std::string(const sshd_process&, const std::string& address)> file;
  std::string expected;  // empty: the pull succeeds
  // When set, the server is started with a host certificate, made with the arguments below.
  bool certificate = false;
  // Passed on to start_server; the default makes the certificate's principal 127.0.0.1.
  std::vector<std::string> certificate_arguments = {"-n", "127.0.0.1"};
  // When set, ssh-keygen -H hashes the file's host names before the pull.
  bool hashed = false;
  // The host written into the pull's URL; for example, "localhost" tests an entry made by name.
  std::string host = "127.0.0.1";
};

// Prints only the row's name in gtest messages.
void PrintTo(const known_host_row& row, std::ostream* out) { *out << row.name; }

// Each row runs with a fresh ssh_pull_test fixture.
class ssh_known_hosts_test : public ssh_pull_test, public ::testing::WithParamInterface<known_host_row> {};

TEST_P(ssh_known_hosts_test, Pulls) {
  const known_host_row& row = GetParam();
  start_server({"ed25519"}, "", row.certificate, row.certificate_arguments);
  use_agent_key("ed25519");
  write_file(known_hosts_, row.file(*server_, std::to_string(server_->port())));
  if (row.hashed) {
    // ssh-keygen -H rewrites the file in place. The check after it confirms that no address is
    // left in plain text.
    ASSERT_EQ(run({"ssh-keygen", "-q", "-H", "-f", known_hosts_}).exit_status, 0);
    ASSERT_EQ(read_file(known_hosts_).find("127.0.0.1"), std::string::npos);
  }
  // The file is read after any hashing, so the last check proves the command itself left it
  // untouched.
  const std::string written = read_file(known_hosts_);
  const working_copy_state before = state();
  const command_result result = pull_command(
      "ssh://root@" + row.host + ":" + std::to_string(server_->port()) + dir_.path() + "/up",
      {{"SSH_KNOWN_HOSTS", known_hosts_}});
  if (row.expected.empty()) {
    EXPECT_EQ(result.exit_status, 0) << result.output << server_->log();
    expect_up_to_date();
  } else {
    std::string expected = row.expected;
    if (const auto at = expected.find("PORT"); at != std::string::npos) {
      expected.replace(at, 4, std::to_string(server_->port()));
    }
    expect_refused(result, "ssh: handshake failed: " + expected, before);
  }
  EXPECT_EQ(read_file(known_hosts_), written);
}

// Keys live in a function-static temp_dir, so each type is generated once per process and reused
// by every row. The key text returned is not one the server holds.
std::string other_key(const std::string& type) {
  static temp_dir keys;
  const std::string file = keys / type;
  if (!path_exists(file)) make_ssh_key(type, file);
  return public_key_text(file + ".pub");
}

INSTANTIATE_TEST_SUITE_P(
    rows, ssh_known_hosts_test,
    ::testing::Values(
        known_host_row{"bracketed_address",
                       [](const sshd_process& s, const std::string& port) {
                         // The plain bracketed entry for this address and port.
                         return "[127.0.0.1]:" + port + " " + s.host_public_key(0) + "\n";
                       },
                       ""},
        known_host_row{"by_name",
                       [](const sshd_process& s, const std::string& port) {
                         // The comment and the blank line must be skipped. The pattern list has
                         // another name before "[localhost]:port", and the line ends with a
                         // trailing comment.
                         return "# a comment\n\nother.example,[localhost]:" + port + " " + s.host_public_key(0) +
                                " comment\n";
                       },
                       "", false, {}, false, "localhost"},
        known_host_row{"patterns",
                       [](const sshd_process& s, const std::string& port) {
                         // "?" matches the last digit, and the negation names a different host, so
                         // this address still matches.
                         return "[127.0.0.?]:" + port + ",!other " + s.host_public_key(0) + "\n";
                       },
                       ""},
        known_host_row{"hashed",
                       [](const sshd_process& s, const std::string& port) {
                         // Written in plain text here; row.hashed then hashes it before the pull.
                         return "[127.0.0.1]:" + port + " " + s.host_public_key(0) + "\n";
                       },
                       "", false, {}, true},
        known_host_row{"cert_authority",
                       [](const sshd_process& s, const std::string& port) {
                         // The server presents a certificate signed by this authority, and the
                         // entry trusts the authority rather than a host key.
                         return "@cert-authority [127.0.0.1]:" + port + " " + s.certificate_authority() + "\n";
                       },
                       "", true},
        known_host_row{"unknown_host",
                       [](const sshd_process& s, const std::string& port) {
                         return "[127.0.0.2]:" + port + " " + s.host_public_key(0) + "\n";
                       },
                       "knownhosts: key is unknown"},
        known_host_row{"port_22_entry_for_another_port",
                       [](const sshd_process& s, const std::string&) { return "127.0.0.1 " + s.host_public_key(0) + "\n"; },
                       "knownhosts: key is unknown"},
        known_host_row{"name_in_capitals",
                       [](const sshd_process& s, const std::string& port) {
                         // "LOCALHOST" must not match the URL's "localhost", so the transport
                         // matches names with case taken into account.
                         return "[LOCALHOST]:" + port + " " + s.host_public_key(0) + "\n";
                       },
                       "knownhosts: key is unknown", false, {}, false, "localhost"},
        known_host_row{"negated",
                       [](const sshd_process& s, const std::string& port) {
                         // The wildcard matches, but the negated exact address on the same line
                         // refuses the entry.
                         return "[127.0.0.*]:" + port + ",![127.0.0.1]:" + port + " " + s.host_public_key(0) + "\n";
                       },
                       "knownhosts: key is unknown"},
        known_host_row{"mismatch_other_key_type",
                       [](const sshd_process&, const std::string& port) {
                         // A known key of another type for this host must give "key mismatch", not
                         // "key is unknown".
                         return "[127.0.0.1]:" + port + " " + other_key("ecdsa-256") + "\n";
                       },
                       "knownhosts: key mismatch"},
        known_host_row{"mismatch_same_type",
                       [](const sshd_process& s, const std::string& port) {
                         // A wrong key of the same type comes before the right one, and the
                         // expected result is still a mismatch.
                         return "[127.0.0.1]:" + port + " " + other_key("ed25519") + "\n[127.0.0.1]:" + port + " " +
                                s.host_public_key(0) + "\n";
                       },
                       "knownhosts: key mismatch"},
        known_host_row{"revoked",
                       [](const sshd_process& s, const std::string& port) {
                         // The revocation uses "*", so it covers every host and outweighs the
                         // matching entry above it.
                         return "[127.0.0.1]:" + port + " " + s.host_public_key(0) + "\n@revoked * " +
                                s.host_public_key(0) + "\n";
                       },
                       "knownhosts: key is revoked"},
        known_host_row{"certificate_expired",
                       [](const sshd_process& s, const std::string& port) {
                         // The certificate's validity window, given by "-V -2d:-1d", lies entirely
                         // in the past.
                         return "@cert-authority [127.0.0.1]:" + port + " " + s.certificate_authority() + "\n";
                       },
                       "ssh: cert has expired", true, {"-n", "127.0.0.1", "-V", "-2d:-1d"}},
        known_host_row{"certificate_not_yet_valid",
                       [](const sshd_process& s, const std::string& port) {
                         // The window "+1d:+2d" has not started yet.
                         return "@cert-authority [127.0.0.1]:" + port + " " + s.certificate_authority() + "\n";
                       },
                       "ssh: cert is not yet valid", true, {"-n", "127.0.0.1", "-V", "+1d:+2d"}},
        known_host_row{"certificate_wrong_principal",
                       [](const sshd_process& s, const std::string& port) {
                         // The certificate's only principal is git.example, while the client
                         // checks 127.0.0.1.
                         return "@cert-authority [127.0.0.1]:" + port + " " + s.certificate_authority() + "\n";
                       },
                       "ssh: principal \"127.0.0.1\" not in the set of valid principals for given certificate: "
                       "[\"git.example\"]",
                       true, {"-n", "git.example"}},
        known_host_row{"certificate_unknown_authority",
                       [](const sshd_process&, const std::string& port) {
                         // The certificate-authority line carries an unrelated key, so no
                         // authority covers the host. The error names the host with its port.
                         return "@cert-authority [127.0.0.1]:" + port + " " + other_key("ed25519") + "\n";
                       },
                       "ssh: no authorities for hostname: 127.0.0.1:PORT", true},
        known_host_row{"certificate_revoked",
                       [](const sshd_process& s, const std::string& port) {
                         // The host's own certificate is revoked, not the authority. The error
                         // reports its serial, 0.
                         return "@cert-authority [127.0.0.1]:" + port + " " + s.certificate_authority() +
                                "\n@revoked * " + public_key_text(s.dir() / "host_0-cert.pub") + "\n";
                       },
                       "ssh: certificate serial 0 revoked", true}),
    [](const ::testing::TestParamInfo<known_host_row>& row_info) { return row_info.param.name; });

// The bare clone's directory name contains a single quote, so the remote command line must quote
// the path for the remote shell.
TEST_F(ssh_pull_test, PathWithASingleQuoteIsQuotedForTheRemoteShell) {
  const std::string quoted = dir_ / "it's";
  git(dir_.path(), {"clone", "-q", "--bare", dir_ / "up", quoted});
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server("ssh://127.0.0.1:" + std::to_string(server_->port()) + quoted);
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
  // The quote closes the quoted span, is written escaped, and the span opens again.
  EXPECT_EQ(ssh::remote_command_line("git-upload-pack", "/srv/it's"), "git-upload-pack '/srv/it'\\''s'");
}

// No key is added to the agent, so both none and publickey are tried and both fail.
TEST_F(ssh_pull_test, AgentWithoutKeysAttemptsNoneAndPublickey) {
  start_server();
  auto pulled = pull_trusting_server(url());
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none publickey], no supported "
            "methods remain");
  expect_unchanged();
}

// The server does not offer publickey, so only none is attempted even though the agent holds an
// accepted key.
TEST_F(ssh_pull_test, ServerWithoutPublickeyLeavesOnlyNone) {
  start_server({"ed25519"}, "PubkeyAuthentication no\n");
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url());
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none], no supported methods "
            "remain");
}

// The user is taken from the URL as given. The server logs the missing account, which shows that
// name was sent instead of the local account.
TEST_F(ssh_pull_test, UrlUserIsSentInsteadOfTheAccount) {
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url("nobody-here"));
  ASSERT_FALSE(pulled);
  EXPECT_NE(server_->log().find("Invalid user nobody-here"), std::string::npos) << server_->log();
}

TEST_F(ssh_pull_test, NoAgentFailsBeforeConnecting) {
  start_server();
  git(dir_ / "wc", {"remote", "set-url", "origin", url()});
  ::setenv("SSH_AUTH_SOCK", (dir_ / "no-agent.sock").c_str(), 1);
  // The fixture's own probe of the port shows up in the log; nothing else may.
  const auto connections = [&] {
    // Counts the occurrences of "Connection from" in sshd's log, one per accepted TCP connection.
    const std::string log = server_->log();
    std::size_t count = 0;
    for (auto at = log.find("Connection from"); at != std::string::npos; at = log.find("Connection from", at + 1)) {
      ++count;
    }
    return count;
  };
  // The pause lets lines that are still pending reach the log before the baseline is counted, and
  // again before the final count at the end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = connections();
  // Before any known-hosts file is looked at, too.
  scoped_environment known({{"SSH_KNOWN_HOSTS", dir_ / "missing"}});
  ssh::ssh_transport transport;
  // make_session is called directly, with no pull, so the only thing that can fail is creating the
  // agent from the missing socket.
  auto session = transport.make_session(endpoint{.protocol = "ssh", .host = "127.0.0.1", .port = server_->port(), .path = "/x"});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(),
            "error creating SSH agent: \"SSH agent requested, but could not detect Pageant or Windows native SSH "
            "agent\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The count is unchanged, so the missing agent stopped the session before any connection was
  // made.
  EXPECT_EQ(connections(), before) << server_->log();
}

// An agent that takes the key-list request and never answers: the pull
// ends at the agent's reply limit (short here, 30 seconds by default) and
// changes nothing.
TEST_F(ssh_pull_test, SilentAgentEndsThePullAtItsLimit) {
  // No key is loaded into the test agent. The pull is pointed at the silent agent's socket
  // instead.
  start_server();
  write_file(known_hosts_, server_->known_hosts_lines(server_address()));
  silent_ssh_agent silent;
  const working_copy_state before = state();
  // A 1-second reply limit makes the key-list request end quickly.
  auto pulled = pull_from(url(), platform::wait_limits{.agent_reply = std::chrono::seconds(1)}, silent.socket_path());
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "ssh: handshake failed: agent: client error: read unix " + silent.socket_path() +
                                          ": no reply from the agent within 1 second");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(git(dir_ / "wc", {"status", "--porcelain"}), "");
  // Checks the default reply limit, which the test above shortens.
  EXPECT_EQ(platform::wait_limits{}.agent_reply, std::chrono::seconds(30));
}

// The path ends in "/up-missing", which does not exist on the server.
TEST_F(ssh_pull_test, MissingRepositoryIsNotFound) {
  start_server();
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url() + "-missing");
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "repository not found");
  expect_unchanged();
}

TEST_F(ssh_pull_test, ServerRekeysDuringTheTransfer) {
  // A few MB that do not compress, so that the pack crosses the limit many times.
  std::string data;
  // Each step of this linear congruential sequence contributes its top byte. That gives 3 MiB of
  // bytes with no pattern for compression to use.
  std::uint32_t x = 12345;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>(x >> 24));
  }
  write_file(dir_ / "up/big.bin", data);
  git(dir_ / "up", {"add", "big.bin"});
  git(dir_ / "up", {"commit", "-q", "-m", "big"});
  // With RekeyLimit 256K, 3 MiB crosses the limit about 12 times (3·1024/256). DEBUG1 logging
  // makes each key exchange visible as "SSH2_MSG_KEXINIT sent".
  start_server({"ed25519"}, "RekeyLimit 256K\nLogLevel DEBUG1\n");
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url());
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  EXPECT_EQ(read_file(dir_ / "wc/big.bin"), data);
  std::size_t rekeys = 0;
  const std::string log = server_->log();
  for (std::size_t at = log.find("SSH2_MSG_KEXINIT sent"); at != std::string::npos;
       at = log.find("SSH2_MSG_KEXINIT sent", at + 1)) {
    ++rekeys;
  }
  // More than 3 key exchanges must appear, which leaves room below the roughly 12 that the data
  // size allows.
  EXPECT_GT(rekeys, 3u) << log;
}

// An RSA key in the agent against sshd's own defaults, which take no SHA-1
// signature: the server's "server-sig-algs" has the agent sign with SHA-2,
// and the key is offered under that algorithm's name.
TEST_F(ssh_pull_test, RsaKeySignsWithSha2UnderTheServersDefaults) {
  // DEBUG1 logging makes the algorithm of each public-key attempt visible in sshd's log.
  start_server({"ed25519"}, "LogLevel DEBUG1\n");
  use_agent_key("rsa");
  auto pulled = pull_trusting_server(url());
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
  const std::string log = server_->log();
  // The key is offered as rsa-sha2-512, and the plain ssh-rsa name never appears.
  EXPECT_NE(log.find("pkalg rsa-sha2-512 pkblob RSA"), std::string::npos) << log;
  EXPECT_EQ(log.find("pkalg ssh-rsa"), std::string::npos) << log;
}

// sshd 9.2 told to take ssh-rsa alone still names both SHA-2 algorithms in
// its "server-sig-algs" (it does not filter that list), so the client asks
// for SHA-512 as OpenSSH's own client does, is refused like it, and never
// falls back to SHA-1 for a server that names SHA-2. The fallback itself, for
// a server that names neither, is the scripted server's (the hostile-server
// tests).
TEST_F(ssh_pull_test, RsaKeyIsRefusedByAServerThatNamesSha2ButTakesOnlySha1) {
  // The server accepts ssh-rsa alone, yet the client still asks for SHA-512, and the log shows the
  // server refusing that algorithm.
  start_server({"ed25519"}, "LogLevel DEBUG1\nPubkeyAcceptedAlgorithms ssh-rsa\n");
  use_agent_key("rsa");
  const working_copy_state before = state();
  auto pulled = pull_trusting_server(url());
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(),
            "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none publickey], no supported "
            "methods remain");
  EXPECT_EQ(state(), before);
  const std::string log = server_->log();
  EXPECT_NE(log.find("signature algorithm rsa-sha2-512 not in PubkeyAcceptedAlgorithms"), std::string::npos) << log;
  EXPECT_EQ(log.find("pkalg ssh-rsa"), std::string::npos) << log;
}

// sshd keeps strict key exchange with this client: its sequence numbers start
// again with the new keys, and the pull completes.
TEST_F(ssh_pull_test, StrictKeyExchangeWithSshd) {
  // DEBUG3 logging is needed to see the strict key-exchange lines and the resets of both sequence
  // numbers.
  start_server({"ed25519"}, "LogLevel DEBUG3\n");
  use_agent_key("ed25519");
  auto pulled = pull_trusting_server(url());
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
  const std::string log = server_->log();
  EXPECT_NE(log.find("will use strict KEX ordering"), std::string::npos) << log;
  EXPECT_NE(log.find("resetting send seqnr"), std::string::npos) << log;
  EXPECT_NE(log.find("resetting read seqnr"), std::string::npos) << log;
}

// One pull per algorithm of the offer: the server is held to that one.
struct algorithm_row {
  // The test's name; the generator at the end turns every non-alphanumeric character in it into
  // "_".
  std::string name;
  // The types of host key the server is started with.
  std::vector<std::string> host_keys;
  // The text passed to sshd as extra configuration, limiting it to the one algorithm being tested.
  std::string config;
  // The type of user key loaded into the agent.
  std::string user_key = "ed25519";
  // When set, the server also presents a host certificate.
  bool certificate = false;
};

void PrintTo(const algorithm_row& row, std::ostream* out) { *out << row.name; }

class ssh_algorithm_test : public ssh_pull_test, public ::testing::WithParamInterface<algorithm_row> {};

// Each row restricts the server to a single algorithm, so a successful pull shows the client
// negotiated exactly that algorithm.
TEST_P(ssh_algorithm_test, Pulls) {
  const algorithm_row& row = GetParam();
  start_server(row.host_keys, row.config, row.certificate);
  use_agent_key(row.user_key);
  auto pulled = pull_trusting_server(url());
  ASSERT_TRUE(pulled) << pulled.error().message() << "\n" << server_->log();
  expect_up_to_date();
}

// Limits sshd to this one key-exchange algorithm.
algorithm_row kex(std::string name) { return {name, {"ed25519"}, "KexAlgorithms " + name + "\n"}; }
algorithm_row cipher(std::string name) { return {name, {"ed25519"}, "Ciphers " + name + "\n"}; }
// aes128-ctr is pinned because the AEAD ciphers carry their own integrity and would negotiate no
// MAC, which would leave the MAC under test unused.
algorithm_row mac(std::string name) { return {name, {"ed25519"}, "Ciphers aes128-ctr\nMACs " + name + "\n"}; }
// The host key is of this type, and only the named signature algorithm is allowed for it.
algorithm_row host_key(std::string name, std::string type) {
  return {name, {type}, "HostKeyAlgorithms " + name + "\n"};
}
// The same as host_key, with the server also presenting a certificate for that key.
algorithm_row host_certificate(std::string name, std::string type) {
  return {name, {type}, "HostKeyAlgorithms " + name + "\n", "ed25519", true};
}
// The row's name is "user key <type>", and config lets a row add sshd options. The rsa row below,
// for example, adds ssh-rsa to the accepted algorithms.
algorithm_row user_key(std::string type, std::string config = "") {
  return {"user key " + type, {"ed25519"}, config, type};
}

INSTANTIATE_TEST_SUITE_P(
    offer, ssh_algorithm_test,
    ::testing::Values(kex("curve25519-sha256@libssh.org"), kex("ecdh-sha2-nistp256"), kex("ecdh-sha2-nistp384"),
                      kex("ecdh-sha2-nistp521"), kex("diffie-hellman-group14-sha1"), cipher("aes128-gcm@openssh.com"),
                      cipher("chacha20-poly1305@openssh.com"), cipher("aes128-ctr"), cipher("aes192-ctr"),
                      cipher("aes256-ctr"), mac("hmac-sha2-256-etm@openssh.com"), mac("hmac-sha2-256"),
                      mac("hmac-sha1"), mac("hmac-sha1-96"), host_key("rsa-sha2-512", "rsa"),
                      host_key("rsa-sha2-256", "rsa"), host_key("ssh-rsa", "rsa"),
                      host_key("ecdsa-sha2-nistp256", "ecdsa-256"), host_key("ecdsa-sha2-nistp384", "ecdsa-384"),
                      host_key("ecdsa-sha2-nistp521", "ecdsa-521"), host_key("ssh-ed25519", "ed25519"),
                      host_key("ssh-dss", "dsa"), host_certificate("ssh-ed25519-cert-v01@openssh.com", "ed25519"),
                      host_certificate("rsa-sha2-512-cert-v01@openssh.com", "rsa"),
                      host_certificate("ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-256"),
                      user_key("ecdsa-256"), user_key("ecdsa-521"),
                      user_key("rsa", "PubkeyAcceptedAlgorithms +ssh-rsa\n")),
    [](const ::testing::TestParamInfo<algorithm_row>& row_info) {
      std::string name;
      for (const char c : row_info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace pull::testing
