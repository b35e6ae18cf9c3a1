/*
 * Sets up the HTTP peers. openssl makes a CA, a certificate it signs and a self-signed one.
 * lighttpd is started through server_process with a configuration written once its ports are
 * chosen. The scripted server parses one request per connection on the loop's thread, records it
 * under a mutex, then sends what the script returns. The namespace helpers assemble an unshare
 * command whose shell prologue bind-mounts files before the given script runs.
 */
#include "support/http_servers.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/sockets.hpp"


namespace pull::testing {

namespace {

constexpr auto access_log_deadline = std::chrono::seconds(10);

// Runs in the directory, so the relative file names in the arguments land there; a non-zero exit
// throws and ends the fixture's construction.
void openssl(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  command_result r = run(argv, dir);
  if (r.exit_status != 0) throw std::runtime_error("openssl failed");
}

// ASCII-only lowering, with no locale involved, used to compare header names regardless of case.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

}  // namespace

test_ca::test_ca() {
  const std::string d = dir_.path();
  write_file(dir_ / "server.ext", "subjectAltName=DNS:localhost,DNS:git.test\n");
  // Three P-256 keys: ca.key signs the server certificate, server.key goes with it, and self.key
  // makes the certificate no authority signed.
  for (const char* key : {"ca.key", "server.key", "self.key"}) {
    openssl(d, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key});
  }
  openssl(d, {"req", "-x509", "-new", "-key", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=pull test CA"});
  openssl(d, {"req", "-new", "-key", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
  // -CAcreateserial writes the serial file beside ca.pem; server.ext adds the subjectAltName
  // entries for localhost and git.test.
  openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
              "server.crt", "-days", "2", "-extfile", "server.ext"});
  openssl(d, {"req", "-x509", "-new", "-key", "self.key", "-out", "self.crt", "-days", "2", "-subj", "/CN=localhost",
              "-addext", "subjectAltName=DNS:localhost,DNS:git.test"});
  server_pem_ = dir_ / "server.pem";
  // Certificate followed by key in one file, the form handed to lighttpd as ssl.pemfile.
  write_file(server_pem_, read_file(dir_ / "server.crt") + read_file(dir_ / "server.key"));
  self_signed_pem_ = dir_ / "self.pem";
  write_file(self_signed_pem_, read_file(dir_ / "self.crt") + read_file(dir_ / "self.key"));
  bundle_ = dir_ / "bundle.pem";
  // The system bundle followed by the test CA, so a client given it accepts both the usual
  // authorities and this server's certificate.
  write_file(bundle_, read_file("/etc/ssl/certs/ca-certificates.crt") + read_file(dir_ / "ca.pem"));
}

// dir_ is declared before server_, so it exists when server_process calls the lambda. The lambda
// runs once per port attempt with fresh ports, rewriting the configuration for the ports being
// tried. One port is asked for without a certificate and two with one, ports[1] being the TLS
// port.
lighttpd_server::lighttpd_server(const std::string& project_root, const std::string& certificate_pem)
    : server_("lighttpd", dir_ / "error.log",
              [&](const std::vector<std::uint16_t>& ports) {
                write_file(dir_ / "users", "alice:s3cret\n");
                write_file(dir_ / "lighttpd.conf", configuration(ports, project_root, certificate_pem));
                return std::vector<std::string>{"/usr/sbin/lighttpd", "-D", "-f", dir_ / "lighttpd.conf"};
              },
              certificate_pem.empty() ? 1 : 2) {}

std::string lighttpd_server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::string lighttpd_server::tls_url(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(tls_port()) + path;
}

// Checks every 100 ms until the text appears or 10 seconds pass; a log file not yet created counts
// as empty.
std::string lighttpd_server::wait_for_access_log(const std::string& part) const {
  // lighttpd writes its access log about once a second.
  const auto deadline = std::chrono::steady_clock::now() + access_log_deadline;
  std::string log;
  while (std::chrono::steady_clock::now() < deadline) {
    log = path_exists(dir_ / "access.log") ? read_file(dir_ / "access.log") : "";
    if (log.find(part) != std::string::npos) break;
    ::usleep(100000);
  }
  return log;
}

// Only /auth/ needs a user from the plain userfile; only answers below /gz/ are deflated, with
// gzip and no minimum size.
std::string lighttpd_server::configuration(const std::vector<std::uint16_t>& ports, const std::string& project_root,
                                           const std::string& certificate_pem) const {
  std::string conf = R"(
server.modules = ("mod_alias", "mod_setenv", "mod_redirect", "mod_auth", "mod_authn_file", "mod_deflate", "mod_cgi",
                   "mod_accesslog")
accesslog.filename = ")" + (dir_ / "access.log") + R"("
server.document-root = ")" + dir_.path() + R"("
server.bind = "127.0.0.1"
server.port = )" + std::to_string(ports[0]) + R"(
server.max-request-size = 0
server.stream-response-body = 2
server.stream-request-body = 2
alias.url = ("/git" => "/usr/lib/git-core/git-http-backend",
             "/auth/git" => "/usr/lib/git-core/git-http-backend",
             "/gz/git" => "/usr/lib/git-core/git-http-backend")
cgi.assign = ("/git-http-backend" => "")
setenv.set-environment = ("GIT_PROJECT_ROOT" => ")" + project_root + R"(", "GIT_HTTP_EXPORT_ALL" => "1")
url.redirect = ("^/moved/(.*)$" => "/git/$1")
url.redirect-code = 301
auth.backend = "plain"
auth.backend.plain.userfile = ")" + (dir_ / "users") + R"("
auth.require = ("/auth/" => ("method" => "basic", "realm" => "git", "require" => "valid-user"))
$HTTP["url"] =~ "^/gz/" {
  deflate.mimetypes = ("application/x-git")
  deflate.allowed-encodings = ("gzip")
  deflate.min-compress-size = 0
}
)";
  // With a certificate, mod_openssl is loaded and a second socket on ports[1] speaks TLS with that
  // PEM; without one, only ports[0] is configured.
  if (!certificate_pem.empty()) {
    conf += "server.modules += (\"mod_openssl\")\n$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(ports[1]) +
            "\" {\n  ssl.engine = \"enable\"\n  ssl.pemfile = \"" + certificate_pem + "\"\n}\n";
  }
  return conf;
}

// Both names are lowered before comparing, so "content-length" finds "Content-Length"; when a name
// repeats, the earliest header wins.
std::optional<std::string> recorded_request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lowered(key) == lowered(name)) return value;
  }
  return std::nullopt;
}

// For example, http_reply(404, {}, "no") gives "HTTP/1.1 404 Scripted\r\nContent-Length:
// 2\r\nConnection: close\r\n\r\nno"; given headers come before Content-Length.
scripted_reply http_reply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return {bytes, false};
}

scripted_http_server::scripted_http_server(script respond)
    : respond_(std::move(respond)), loop_(8, [this](int connection) { serve(connection); }) {}

std::string scripted_http_server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<recorded_request> scripted_http_server::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Reads until a blank line ends the head; a client that closes first, or a stopping loop, leaves
// nothing recorded or answered.
void scripted_http_server::serve(int connection) {
  std::string data;
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!loop_.receive_some(connection, data)) return;
  }
  recorded_request request;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const std::size_t first_blank = request_line.find(' ');
  // The target lies between the first and last blanks: "GET
  // /git/a/info/refs?service=git-upload-pack HTTP/1.1" gives "GET" and the target with its query.
  const std::size_t second_blank = request_line.rfind(' ');
  request.method = request_line.substr(0, first_blank);
  request.target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
  // Each pass takes the line after the CRLF at line_end, the last running to the end of head.
  // Lines without a colon are skipped, and the leading blanks of a value are dropped.
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(line_end + 2, (next == std::string::npos ? head.size() : next) - line_end - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    line_end = next;
  }
  // Bytes read past the head start the body, and more are read until Content-Length is reached or
  // the client closes. Without that header, only bytes that came with the head are kept.
  request.body = data.substr(head_end + 4);
  std::size_t length = 0;
  if (auto value = request.header("Content-Length")) length = std::stoul(*value);
  while (request.body.size() < length) {
    if (!loop_.receive_some(connection, request.body)) break;
  }
  {
    // Recorded before the reply is sent, so requests() already lists it once the client has its
    // answer.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  // answered_ is read and raised only here, on the serving thread, so it takes no lock; a
  // connection whose head never completed does not count.
  const scripted_reply reply = respond_(request, answered_++);
  send_all(connection, reply.bytes);
  if (reply.silent) {
    // Until the client gives up or the server stops.
    std::string ignored;
    while (loop_.receive_some(connection, ignored)) ignored.clear();
  }
}

// For binds {{s, t}}, environment {{"A", "1"}}, script "X" and arguments {"y"}, this gives:
// unshare -m --propagation private -- env A=1 sh -c "set -e\nmount --bind \"$1\" \"$2\"\nshift
// 2\nset +e\nX" sh s t y. Paths travel as positional parameters, never inside the script text. set
// -e stops the shell when a mount fails. After the shift, the script's own arguments start at $1.
std::vector<std::string> namespace_command(const std::vector<std::pair<std::string, std::string>>& binds,
                                           const std::vector<std::pair<std::string, std::string>>& environment,
                                           const std::string& script, const std::vector<std::string>& arguments) {
  std::string prologue = "set -e\n";
  std::vector<std::string> argv{"unshare", "-m", "--propagation", "private", "--", "env"};
  for (const auto& [name, value] : environment) argv.push_back(name + "=" + value);
  argv.insert(argv.end(), {"sh", "-c"});
  int n = 0;
  std::vector<std::string> positional;
  for (const auto& [source, target] : binds) {
    prologue += "mount --bind \"$" + std::to_string(n + 1) + "\" \"$" + std::to_string(n + 2) + "\"\n";
    n += 2;
    positional.push_back(source);
    positional.push_back(target);
  }
  prologue += "shift " + std::to_string(n) + "\nset +e\n";
  argv.push_back(prologue + script);
  // "sh" becomes $0 of the script, so the first bind source is $1.
  argv.push_back("sh");
  argv.insert(argv.end(), positional.begin(), positional.end());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

command_result run_in_namespace(const std::vector<std::pair<std::string, std::string>>& binds,
                                const std::vector<std::pair<std::string, std::string>>& environment,
                                const std::string& script, const std::vector<std::string>& arguments) {
  return run(namespace_command(binds, environment, script, arguments));
}

command_result run_pull_in_namespace(const std::vector<std::pair<std::string, std::string>>& binds,
                                     const std::vector<std::pair<std::string, std::string>>& environment,
                                     const std::string& path) {
  // After the shift, $1 is the built binary and $2 the path; exec makes the shell's status pull's
  // own.
  return run_in_namespace(binds, environment, "exec \"$1\" \"$2\"", {PULL_BINARY, path});
}

// Probed once per process: file a is bind-mounted over b, and the probe passes only when b reads
// "a" inside the namespace; any non-zero status gives false.
bool namespaces_available() {
  static const bool available = [] {
    temp_dir dir;
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    return run_in_namespace({{dir / "a", dir / "b"}}, {}, "test \"$(cat \"$1\")\" = a", {dir / "b"}).exit_status == 0;
  }();
  return available;
}

}  // namespace pull::testing
