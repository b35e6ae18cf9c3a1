/*
 * Starts `git daemon` through server_process on a port it chooses. It also runs the scripted
 * server, whose handler records, per connection, the client's first pkt-line and everything sent
 * after the answer. The handler queues that record under a mutex and wakes the test thread waiting
 * in next_exchange.
 */
#include "support/git_daemon.hpp"

#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "support/sockets.hpp"

namespace pull::testing {

namespace {

constexpr auto exchange_deadline = std::chrono::minutes(1);

}  // namespace

git_daemon::git_daemon(const std::string& base_path, paths taken)
    : server_("git daemon", log_dir_ / "daemon.log", [&](const std::vector<std::uint16_t>& ports) {
        std::vector<std::string> argv{"git", "daemon", "--export-all", "--reuseaddr", "--listen=127.0.0.1",
                                      "--port=" + std::to_string(ports[0]), "--informative-errors", base_path};
        if (taken == paths::below_base) argv.insert(argv.begin() + 4, "--base-path=" + base_path);
        return argv;
      }) {}

std::string git_daemon::url(const std::string& path) const {
  return "git://127.0.0.1:" + std::to_string(port()) + "/" + path;
}

scripted_server::scripted_server(std::string reply, bool ends_sending)
    : reply_(std::move(reply)), ends_sending_(ends_sending), loop_(4, [this](int connection) { serve(connection); }) {}

scripted_server::exchange scripted_server::next_exchange() {
  std::unique_lock lock(mutex_);
  if (!ended_.wait_for(lock, exchange_deadline, [&] { return !exchanges_.empty(); })) {
    ADD_FAILURE() << "no connection to the scripted server ended";
    return {};
  }
  exchange e = std::move(exchanges_.front());
  exchanges_.pop_front();
  return e;
}

void scripted_server::serve(int connection) {
  exchange e;
  std::string length;
  if (loop_.receive(connection, length, 4)) {
    std::size_t payload = 0;
    // The four hexadecimal digits give a length that counts themselves: "0032" gives 50, so 46
    // payload bytes follow. Digits that do not parse leave payload at 0, and no line is read.
    std::from_chars(length.data(), length.data() + length.size(), payload, 16);
    if (payload > 4) loop_.receive(connection, e.first_line, payload - 4);
  }
  send_all(connection, reply_);
  if (ends_sending_) ::shutdown(connection, SHUT_WR);
  // Reads until the client closes or the loop stops, so an exchange is queued only once its
  // connection is over.
  while (loop_.receive_some(connection, e.afterwards)) {
  }
  {
    std::lock_guard lock(mutex_);
    exchanges_.push_back(std::move(e));
  }
  ended_.notify_all();
}

}  // namespace pull::testing
