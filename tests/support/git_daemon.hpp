// Servers for the tests that reach a remote over TCP on 127.0.0.1: a real
// Git daemon, and a scripted server for malformed answers no real server
// gives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "support/connection_loop.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace pull::testing {

// `git daemon` serving every repository below a directory, on a free port of
// 127.0.0.1, with informative errors. Stopped, with every process it
// started, when the object goes.
class git_daemon {
 public:
  // How a client's path is taken: below the base directory, or as the
  // absolute path it is, allowed only below the directory.
  enum class paths { below_base, as_given };
  explicit git_daemon(const std::string& base_path, paths taken = paths::below_base);

  std::uint16_t port() const { return server_.port(); }
  // "git://127.0.0.1:<port>/" and the path below the base directory.
  std::string url(const std::string& path) const;
  // What the daemon wrote on its error stream so far.
  std::string log() const { return server_.log(); }

 private:
  temp_dir log_dir_;
  server_process server_;
};

// A TCP server on 127.0.0.1 that takes one connection at a time, reads the
// client's first pkt-line, answers with fixed bytes and ends its sending
// side (unless told to fall silent instead, the connection kept open); it
// then keeps what the client sends until the client closes.
class scripted_server {
 public:
  explicit scripted_server(std::string reply, bool ends_sending = true);

  std::uint16_t port() const { return loop_.port(); }

  struct exchange {
    std::string first_line;  // the payload of the client's first pkt-line
    std::string afterwards;  // every byte the client sent after the answer
  };
  // The next connection that has ended; fails the test when none ends
  // within a minute.
  exchange next_exchange();

 private:
  void serve(int connection);

  std::string reply_;
  bool ends_sending_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<exchange> exchanges_;
  connection_loop loop_;  // last: it serves until the members above go
};

}  // namespace pull::testing
