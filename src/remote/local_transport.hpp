// The local transport: the program "git-upload-pack" on this machine, run
// with the repository's path as its one argument.
#pragma once

#include "platform/wait_limits.hpp"
#include "remote/transport_registry.hpp"

namespace pull {

class local_transport final : public transport {
 public:
  // The limits bound the waits for the program's output and for room in its
  // input, and the wait for the error line of a program that sent nothing.
  explicit local_transport(platform::wait_limits limits = {}) : limits_(limits) {}

  result<std::unique_ptr<upload_pack_session>> make_session(const endpoint& remote) override;

 private:
  platform::wait_limits limits_;
};

// Finds "git-upload-pack" by name, else in the directory "git --exec-path"
// prints.
result<std::string> find_upload_pack_program();

}  // namespace pull
