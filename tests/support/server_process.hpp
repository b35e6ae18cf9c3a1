// A server program that a test starts: in a process group of its own, its
// standard input /dev/null, its output and errors appended to a log file,
// waited for until it listens, and stopped with every process of its group
// when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pull::testing {

class server_process {
 public:
  // The program's arguments for the ports chosen; it may also write the
  // configuration file that names them.
  using command = std::function<std::vector<std::string>(const std::vector<std::uint16_t>& ports)>;

  // Starts the program on `port_count` free ports of 127.0.0.1 and waits
  // until it accepts connections on each. A program that ends before (a
  // port was taken meanwhile) is started again on fresh ports. Throws, with
  // the log, when it never starts or does not listen in time. `name` names
  // the program in those texts.
  server_process(std::string name, std::string log_file, const command& start, std::size_t port_count = 1);
  // Starts the program and waits until `ready` holds, for a server that
  // listens elsewhere than on a port of its own.
  server_process(std::string name, std::string log_file, const std::vector<std::string>& argv,
                 const std::function<bool()>& ready);
  ~server_process();
  server_process(const server_process&) = delete;
  server_process& operator=(const server_process&) = delete;

  std::uint16_t port(std::size_t index = 0) const { return ports_.at(index); }
  // What the program has written so far.
  std::string log() const;
  // Ends the program's group and waits for it; nothing once it has stopped.
  void stop();

 private:
  // Starts the program and waits until it is ready (true) or has ended
  // (false).
  bool launch(const std::vector<std::string>& argv, const std::function<bool()>& ready);

  std::string name_;
  std::string log_file_;
  pid_t pid_ = -1;
  std::vector<std::uint16_t> ports_;
};

}  // namespace pull::testing
