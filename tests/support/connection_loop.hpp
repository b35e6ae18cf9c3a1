// The serving side of a scripted server: a socket listening on a free port
// of 127.0.0.1, and a thread that hands each connection, one at a time, to
// the server's handler and closes it after. When the object goes, a handler
// waiting to receive gives up, and the thread ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace pull::testing {

class connection_loop {
 public:
  connection_loop(int backlog, std::function<void(int connection)> handle);
  ~connection_loop();
  connection_loop(const connection_loop&) = delete;
  connection_loop& operator=(const connection_loop&) = delete;

  std::uint16_t port() const { return port_; }

  // Appends what the connection has next, at most `most` bytes; false at the
  // end of its stream or once the loop is stopping.
  bool receive_some(int connection, std::string& into, std::size_t most = 4096) const;
  // Appends exactly `size` bytes, unless the stream ends or the loop stops
  // first (false).
  bool receive(int connection, std::string& into, std::size_t size) const;
 private:
  void serve();

  std::function<void(int)> handle_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  int wake_[2] = {-1, -1};  // written to stop the serving thread
  std::thread thread_;
};

}  // namespace pull::testing
