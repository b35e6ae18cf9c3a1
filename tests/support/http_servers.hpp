// HTTP peers for the tests, on 127.0.0.1 and free ports: lighttpd running
// `git http-backend` (plain and TLS with HTTP/2, basic authentication, gzip,
// a redirect), a test certificate authority for it, and a scripted HTTP
// server for answers no real server gives, which records every request.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/connection_loop.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace pull::testing {

// A certificate authority made with openssl for one test, a server
// certificate it signed for "localhost" and "git.test", and a copy of the
// system's bundle with the authority added.
class test_ca {
 public:
  test_ca();
  const std::string& server_pem() const { return server_pem_; }  // certificate and key
  const std::string& bundle() const { return bundle_; }
  // A certificate and key for "localhost" that no authority signed.
  const std::string& self_signed_pem() const { return self_signed_pem_; }

 private:
  temp_dir dir_;
  std::string server_pem_;
  std::string bundle_;
  std::string self_signed_pem_;
};

// lighttpd serving the repositories below a directory through
// `git http-backend`:
//   /git/<path>        plainly
//   /auth/git/<path>   behind basic authentication for user "alice",
//                      password "s3cret"
//   /gz/git/<path>     with gzip-encoded answers
//   /moved/<path>      301 to /git/<path>
// on a plain port, and on a TLS port (HTTP/2 offered) when a certificate is
// given. Stopped when the object goes.
class lighttpd_server {
 public:
  explicit lighttpd_server(const std::string& project_root, const std::string& certificate_pem = "");

  std::uint16_t port() const { return server_.port(0); }
  std::uint16_t tls_port() const { return server_.port(1); }
  // "http://127.0.0.1:<port>" and the path.
  std::string url(const std::string& path) const;
  // "https://localhost:<tls port>" and the path.
  std::string tls_url(const std::string& path, const std::string& host = "localhost") const;
  // The access log once it holds the text, or as it stands after 10 seconds.
  std::string wait_for_access_log(const std::string& part) const;

 private:
  // The configuration for the plain port and, with a certificate, the TLS
  // port.
  std::string configuration(const std::vector<std::uint16_t>& ports, const std::string& project_root,
                            const std::string& certificate_pem) const;

  temp_dir dir_;
  server_process server_;
};

struct recorded_request {
  std::string method;
  std::string target;  // as on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of the name (any letter case), or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

struct scripted_reply {
  std::string bytes;    // sent as they are, then the connection is closed
  bool silent = false;  // say nothing and keep the connection open
};

// A complete HTTP/1.1 answer with "Content-Length" and "Connection: close".
scripted_reply http_reply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body = "");

// Answers each request with what the script gives for it (the request and
// its number, from 0), one connection at a time.
class scripted_http_server {
 public:
  using script = std::function<scripted_reply(const recorded_request&, int)>;
  explicit scripted_http_server(script respond);

  std::uint16_t port() const { return loop_.port(); }
  std::string url(const std::string& path) const;
  std::vector<recorded_request> requests() const;

 private:
  void serve(int connection);

  script respond_;
  int answered_ = 0;  // requests read whole so far
  mutable std::mutex mutex_;
  std::vector<recorded_request> requests_;
  connection_loop loop_;  // last: it serves until the members above go
};

// The command that runs a shell script inside a private mount namespace
// (`unshare -m`) after bind-mounting each file over its target, with the
// environment variables added.
std::vector<std::string> namespace_command(const std::vector<std::pair<std::string, std::string>>& binds,
                                           const std::vector<std::pair<std::string, std::string>>& environment,
                                           const std::string& script, const std::vector<std::string>& arguments = {});

// Runs that command; gives its standard output and status.
command_result run_in_namespace(const std::vector<std::pair<std::string, std::string>>& binds,
                                const std::vector<std::pair<std::string, std::string>>& environment,
                                const std::string& script, const std::vector<std::string>& arguments = {});

// Pulls with the built binary inside such a namespace.
command_result run_pull_in_namespace(const std::vector<std::pair<std::string, std::string>>& binds,
                                     const std::vector<std::pair<std::string, std::string>>& environment,
                                     const std::string& path);

// True when `unshare -m` with bind mounts works here.
bool namespaces_available();

}  // namespace pull::testing
